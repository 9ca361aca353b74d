// What the hook's tests share: the module under test, loaded with dlopen
// the way a host loads it, a pipeline owned as a host owns one, a fixture
// tree, and one command's expansion as the tests look at it.
//
// Include it in one translation unit of a program that also includes
// fault_interposer.h (and exports it, ENABLE_EXPORTS): the module's
// malloc, glob and mappings are that header's.
#ifndef KOV_HOOK_FIXTURE_H
#define KOV_HOOK_FIXTURE_H

#include <kov/glob_plugin.h>

#include <obstack.h>
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_interposer.h"
#include "host_pipeline.h"
#include "loaded_module.h"
#include "test_support.h"

namespace kov_test {

inline const LoadedModule &
TheModule ()
{
  // KOV_TEST_MODULE names another build of the module to test.
  static const char *path = getenv ("KOV_TEST_MODULE");
  static LoadedModule m = LoadModule (path != nullptr ? path : KOV_MODULE_PATH);
  return m;
}

// A pipeline owned the way a host owns one, for the module under test.
class Pipeline : public HostPipeline {
public:
  explicit Pipeline (const std::vector<std::vector<std::string>> &commands)
      : HostPipeline (TheModule (), commands)
  {
  }
};

// A fixture tree, and the working directory inside it for the test's length:
//   .hidden.c  B.c  a.c  b.c  back\slash  x.h  sub/one.c  sub/two.c
class Hook : public testing::Test {
protected:
  void SetUp () override
  {
    for (const char *f :
         {".hidden.c", "B.c", "a.c", "b.c", "back\\slash", "x.h"})
      tree_.File (f);
    tree_.Dir ("sub");
    tree_.File ("sub/one.c");
    tree_.File ("sub/two.c");
    ASSERT_NE (RealGlob (), nullptr);
    TheModule ();
    ASSERT_NE (getcwd (saved_cwd_, sizeof saved_cwd_), nullptr);
    ASSERT_EQ (chdir (tree_.path ().c_str ()), 0);
    saved_handler_ = obstack_alloc_failed_handler;
  }
  void TearDown () override
  {
    EXPECT_EQ (obstack_alloc_failed_handler, saved_handler_)
        << "the hook left obstack's failure handler changed";
    fault::armed = false;
    fault::fail_at = -1;
    fault::min_size = 0;
    fault::leave_errno = false;
    fault::glob_failing_word = nullptr;
    setlocale (LC_ALL, "C");
    ASSERT_EQ (chdir (saved_cwd_), 0);
  }
  TempTree tree_;
  char saved_cwd_[4096];
  void (*saved_handler_) (void);
};

// What the hook made of `echo WORD x.h`: the words, whether the vector and
// WORD are the very ones it was given, and what it reported.
struct Outcome {
  std::vector<std::string> words;
  bool same_vector;
  bool same_word;
  std::string report;
};

inline Outcome
ExpandEchoed (const std::string &word)
{
  StderrCapture capture;
  Outcome o;
  {
    Pipeline p ({{"echo", word, "x.h"}});
    char **vector = p[0].argv;
    char *given = p[0].argv[1];
    p.Expand ();
    o.words = Words (p[0]);
    o.same_vector = p[0].argv == vector;
    o.same_word = p[0].argv[1] == given;
  }
  o.report = capture.Take ();
  return o;
}

constexpr char kTooDeep[] = "glob failed: 1\nFile name too long\n";
constexpr char kNoMemory[] = "word expansion failed: Cannot allocate memory\n";

} // namespace kov_test

#endif
