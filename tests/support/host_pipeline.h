// A pipeline built, handed to the hook and freed the way a host does it:
// every vector and every word a malloc block, freed word by word, then
// vector by vector.  Free of any test framework, so that the tests, the
// fuzzers and the benchmarks share it.
#ifndef KOV_HOST_PIPELINE_H
#define KOV_HOST_PIPELINE_H

#include <kov/glob_plugin.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "loaded_module.h"

namespace kov_test {

class HostPipeline {
public:
  HostPipeline (const LoadedModule &module,
                const std::vector<std::vector<std::string>> &commands)
      : module_ (module), records_ (commands.size ())
  {
    module_.list_init (&record_.commands);
    for (size_t c = 0; c < commands.size (); c++) {
      const auto &words = commands[c];
      char **argv =
          static_cast<char **> (malloc ((words.size () + 1) * sizeof (char *)));
      for (size_t i = 0; i < words.size (); i++)
        argv[i] = strdup (words[i].c_str ());
      argv[words.size ()] = nullptr;
      records_[c].argv = argv;
      module_.list_push_back (&record_.commands, &records_[c].elem);
    }
  }
  HostPipeline (const HostPipeline &) = delete;
  HostPipeline &operator= (const HostPipeline &) = delete;
  ~HostPipeline ()
  {
    for (command_record &r : records_) {
      for (char **w = r.argv; *w != nullptr; w++)
        free (*w);
      free (r.argv);
    }
  }

  // Calls the hook through the descriptor; its answer.
  bool Expand ()
  {
    return module_.descriptor->process_pipeline (&record_);
  }
  command_record &operator[] (size_t c)
  {
    return records_[c];
  }
  size_t size () const
  {
    return records_.size ();
  }
  pipeline_record &record ()
  {
    return record_;
  }

private:
  const LoadedModule &module_;
  pipeline_record record_;
  std::vector<command_record> records_;
};

// The words of CMD's vector, and the pointers themselves.
inline std::vector<std::string>
Words (const command_record &cmd)
{
  std::vector<std::string> words;
  for (char **w = cmd.argv; *w != nullptr; w++)
    words.push_back (*w);
  return words;
}

inline std::vector<char *>
Pointers (const command_record &cmd)
{
  std::vector<char *> pointers;
  for (char **w = cmd.argv; *w != nullptr; w++)
    pointers.push_back (*w);
  return pointers;
}

} // namespace kov_test

#endif
