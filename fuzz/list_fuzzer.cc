// Fuzzes the list library: the input bytes choose a sequence of operations
// on two lists (every operation, sort, unique, splice, reverse and ordered
// insertion included), each checked against a std::list model.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "list_model.h"

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  size_t pos = 0;
  kov_test::ListModel model ([&] (size_t n) -> size_t {
    if (pos >= size)
      return 0;
    size_t v = data[pos++];
    if (n > 256 && pos < size)
      v = v << 8 | data[pos++];
    return v % n;
  });
  for (int step = 0; pos < size && step < 2000; step++) {
    std::string mismatch = model.Step ();
    if (mismatch.empty ())
      mismatch = model.Check ();
    if (!mismatch.empty ()) {
      fprintf (stderr, "list_fuzzer: step %d (%s): %s\n", step,
               model.LastOperation ().c_str (), mismatch.c_str ());
      abort ();
    }
  }
  return 0;
}
