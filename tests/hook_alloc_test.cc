// The hook when allocations fail: each allocation of a command's expansion
// failed in turn, with and without errno set by the allocator, and every
// scratch chunk at every offset.  The command stays exactly as it was, the
// failure is reported, and nothing leaks.
#include <errno.h>
#include <glob.h>
#include <locale.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hook_fixture.h"

namespace {

// The fixture, its pipelines and the helpers (hook_fixture.h).
using namespace kov_test;

TEST_F (Hook, OutOfMemoryIsReportedWhateverTheAllocatorLeftInErrno)
{
  // A host's allocator need not set errno: each failure of this command's
  // allocations (at least its three copies and the vector) leaves it as it
  // was.
  fault::leave_errno = true;
  long k = 0;
  for (;; k++) {
    StderrCapture capture;
    {
      Pipeline p ({{"ls", "*.c"}, {}});
      fault::seen = 0;
      fault::fail_at = k;
      fault::armed = true;
      errno = EPERM;
      p.Expand ();
      fault::armed = false;
    }
    if (fault::seen <= k)
      break; // every allocation has failed once
    EXPECT_EQ (capture.Take (),
               "word expansion failed: Cannot allocate memory\n")
        << "allocation " << k;
  }
  EXPECT_GE (k, 4);
}

// Fails each allocation of one command's expansion in turn: the command stays
// exactly as it was, the failure is reported, and nothing leaks.
struct SweepCase {
  const char *name;
  std::vector<std::string> words;
  // Under a locale of multibyte characters, over names of such characters
  // too, so that names are checked by characters.
  bool multibyte = false;
};

void
PrintTo (const SweepCase &c, std::ostream *os)
{
  *os << c.name;
}

class HookAllocationFailure : public Hook,
                              public testing::WithParamInterface<SweepCase> {};

TEST_P (HookAllocationFailure, LeavesTheCommandAsItWas)
{
  const SweepCase &c = GetParam ();
  if (c.multibyte) {
    for (const char *f : {"\xc3\xa9t\xc3\xa9", "\xc3\xbc"
                                               "ber"})
      tree_.File (f);
    ASSERT_NE (setlocale (LC_ALL, "C.UTF-8"), nullptr);
    // The locale's first use (its matcher, its error texts) loads data that
    // stays for good: before blocks are counted.
    StderrCapture capture;
    Pipeline p ({c.words});
    fault::seen = 0;
    fault::fail_at = 0;
    fault::armed = true;
    p.Expand ();
    fault::armed = false;
    p.Expand ();
  }
  fault::glob_failing_word = "bad";
  fault::glob_code = GLOB_ABORTED;
  fault::glob_errno = EIO;

  // Count the allocations of a successful expansion.  A host sees at least
  // one for each new word and one for the new vector; what the module
  // allocates for itself besides is its own business.
  long total;
  {
    Pipeline p ({c.words});
    std::vector<char *> before = Pointers (p[0]);
    StderrCapture capture;
    fault::seen = 0;
    fault::fail_at = -1;
    fault::armed = true;
    p.Expand ();
    fault::armed = false;
    total = fault::seen;
    long new_words = 0;
    for (char *w : Pointers (p[0]))
      new_words +=
          std::find (before.begin (), before.end (), w) == before.end ();
    EXPECT_GE (total, new_words + 1);
  }

  for (long k = 0; k < total; k++) {
    StderrCapture capture;
    LeakCheck leaks;
    {
      Pipeline p ({c.words, {"after", "*.h"}});
      char **vector = p[0].argv;
      std::vector<char *> pointers = Pointers (p[0]);
      fault::seen = 0;
      fault::fail_at = k;
      fault::armed = true;
      EXPECT_FALSE (p.Expand ());
      fault::armed = false;
      EXPECT_GT (fault::seen, k) << "allocation " << k << " never came";
      EXPECT_EQ (p[0].argv, vector) << "allocation " << k;
      EXPECT_EQ (Pointers (p[0]), pointers) << "allocation " << k;
      EXPECT_EQ (Words (p[0]), c.words) << "allocation " << k;
      EXPECT_EQ (Words (p[1]), (std::vector<std::string>{"after", "x.h"}))
          << "the next command is still expanded";
    }
    EXPECT_EQ (leaks.Unfreed (), 0u) << "leak after allocation " << k;
    std::string report = capture.Take ();
    EXPECT_NE (report.find ("word expansion failed: Cannot allocate memory\n"),
               std::string::npos)
        << report;
    if (HasFailure ())
      break;
  }
}

std::vector<std::string>
ManyWords ()
{
  std::vector<std::string> words{"echo"};
  for (int i = 0; i < 700; i++)
    words.push_back (i % 100 == 50 ? "*.c" : "w" + std::to_string (i));
  words.push_back ("bad");
  words.push_back ("sub/*");
  return words;
}

// Fails each scratch chunk (and the vector: every allocation of 4,000 bytes
// or more) of commands whose first scratch chunk fills up at every entry
// around the matched names: on a copy of a match, on the terminator, and in
// a list of matched words longer than one chunk.  A copy made before its
// room ran out would leak.
TEST_F (Hook, ChunkFailureAtEveryOffsetLosesNothing)
{
  std::vector<std::vector<std::string>> commands;
  for (int n = 480; n <= 520; n++) {
    std::vector<std::string> unmatched{"echo"};
    for (int i = 1; i < n; i++)
      unmatched.push_back ("w" + std::to_string (i));
    std::vector<std::string> with_matches = unmatched;
    with_matches.push_back ("*.c");
    with_matches.push_back ("x.h");
    commands.push_back (with_matches);
    commands.push_back (unmatched);
    commands.push_back (std::vector<std::string> (n, "x.h"));
  }
  fault::min_size = 4000;
  for (const auto &words : commands) {
    for (long k = 0;; k++) {
      StderrCapture capture;
      LeakCheck leaks;
      {
        Pipeline p ({words});
        std::vector<char *> pointers = Pointers (p[0]);
        fault::seen = 0;
        fault::fail_at = k;
        fault::armed = true;
        p.Expand ();
        fault::armed = false;
        if (fault::seen <= k)
          break; // every large allocation has failed once
        EXPECT_EQ (Pointers (p[0]), pointers);
      }
      EXPECT_EQ (leaks.Unfreed (), 0u);
      EXPECT_EQ (capture.Take (),
                 "word expansion failed: Cannot allocate memory\n");
      if (HasFailure ()) {
        ADD_FAILURE () << words.size () << " words, "
                       << (words.back () == "x.h" ? "matched" : "unmatched")
                       << " at the end, chunk " << k << " failed";
        return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P (
    Commands, HookAllocationFailure,
    testing::Values (
        SweepCase{"Empty", {}}, SweepCase{"OneUnmatchedWord", {"nothing*"}},
        SweepCase{"OneMatchedWord", {"x.h"}},
        SweepCase{"TwoWords", {"ls", "*.c"}},
        SweepCase{"MixedWithGlobFailure",
                  {"ls", "*.c", "bad", "none*", "x.h", "sub/", "x.h/"}},
        // The copy of a word without its final run of
        // slashes.
        SweepCase{"LongFinalRun", {"ls", "a" + std::string (20000, '/')}},
        // Two or more scratch chunks of entries.
        SweepCase{"ManyWords", ManyWords ()},
        // A check by characters, with room for a bracket expression, that
        // keeps a name and drops another.
        SweepCase{"ByCharacters",
                  {"ls", "[\xc3\xa9]*", "x.?", "*t?", "[\xc3\xbc]*"},
                  true}),
    [] (const testing::TestParamInfo<SweepCase> &info) {
      return std::string (info.param.name);
    });

} // namespace
