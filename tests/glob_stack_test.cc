// The C library's glob against the stack bound the hook sizes its stacks by
// (bounded_glob.h): glob's high-water mark, measured on a thread whose stack
// is painted, must stay clear of the bound by a margin for every word of a
// family meant to push it (deep chains, wide directories of long names,
// brackets and classes, multibyte locales, words near PATH_MAX).  A C
// library that needs more fails here instead of overflowing a host's stack.
#include "bounded_glob.h"

#include <glob.h>
#include <limits.h>
#include <locale.h>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using kov_test::Repeat;
using kov_test::TempTree;

// A measurement within this fraction of the bound fails.
constexpr double kMargin = 0.2;

constexpr unsigned char kPaint = 0xa5;

struct Job {
  const char *word;
  int rc;
};

void *
RunGlob (void *arg)
{
  Job *job = static_cast<Job *> (arg);
  glob_t g;
  job->rc = glob (job->word, 0, nullptr, &g);
  globfree (&g);
  return nullptr;
}

void *
RunNothing (void *)
{
  return nullptr;
}

// The bytes of a painted thread stack that FN (JOB) touches below its top.
size_t
HighWaterMark (void *(*fn) (void *), Job *job, size_t paint)
{
  const size_t size = paint + (size_t{16} << 20);
  char *stack = static_cast<char *> (
      mmap (nullptr, size, PROT_READ | PROT_WRITE,
            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0));
  if (stack == MAP_FAILED) {
    ADD_FAILURE () << "no stack of " << size << " bytes";
    return 0;
  }
  char *painted = stack + size - paint;
  memset (painted, kPaint, paint);
  pthread_attr_t attr;
  pthread_attr_init (&attr);
  pthread_attr_setstack (&attr, stack, size);
  pthread_t thread;
  int rc = pthread_create (&thread, &attr, fn, job);
  pthread_attr_destroy (&attr);
  EXPECT_EQ (rc, 0);
  if (rc == 0)
    pthread_join (thread, nullptr);
  size_t untouched = 0;
  while (untouched < paint &&
         static_cast<unsigned char> (painted[untouched]) == kPaint)
    untouched++;
  munmap (stack, size);
  return paint - untouched;
}

size_t
Slashes (const std::string &word)
{
  size_t n = 0;
  for (char c : word)
    n += c == '/';
  return n;
}

class GlobStack : public testing::Test {
protected:
  void SetUp () override
  {
    // A chain of 1,000 directories d/d/.../d holding f; a directory of
    // 5,000 names of 255 bytes (more than the 4,032 that glob keeps on the
    // stack before its last block of them), some with multibyte characters, and
    // a few subdirectories.
    std::string path = tree_.path ();
    for (int i = 0; i < 1000; i++) {
      path += "/d";
      ASSERT_EQ (mkdir (path.c_str (), 0755), 0);
    }
    tree_.File (path.substr (tree_.path ().size () + 1) + "/f");
    tree_.Dir ("wide");
    for (int i = 0; i < 5000; i++) {
      std::string name = "n" + std::to_string (i) +
                         (i % 3 == 0 ? "\xc3\xa9\xe2\x82\xac" : "_x");
      name += std::string (255 - name.size (), i % 2 ? 'a' : 'Z');
      tree_.File ("wide/" + name);
    }
    for (int i = 0; i < 20; i++)
      tree_.Dir ("wide/sub" + std::to_string (i));
    ASSERT_NE (getcwd (saved_cwd_, sizeof saved_cwd_), nullptr);
    ASSERT_EQ (chdir (tree_.path ().c_str ()), 0);
  }
  void TearDown () override
  {
    ASSERT_EQ (chdir (saved_cwd_), 0);
    setlocale (LC_ALL, "C");
  }
  TempTree tree_;
  char saved_cwd_[4096];
};

TEST_F (GlobStack, UseStaysClearOfTheBound)
{
  const std::vector<std::string> words{
      // wide directories: the names read are the innermost level's
      "wide/*",
      "*/*",
      "w*/*[0-9]*",
      "wide/*[[:digit:]]*[[:alpha:]]*",
      "wide/[!x]*",
      "wide/*\xc3\xa9*",
      "wide/*[[:alpha:][:digit:]_]*a",
      "wide/s*/",
      "*",
      "w[i]de/n1?*",
      // near PATH_MAX
      "wide/" + Repeat ("*", PATH_MAX - 6),
      "wide/" + Repeat ("[n]*", (PATH_MAX - 6) / 4),
      Repeat ("./", (PATH_MAX - 8) / 2, "wide/*"),
      Repeat ("*/", (PATH_MAX - 1) / 2),
      Repeat ("/", PATH_MAX - 1),
      // deep chains
      Repeat ("*/", 10, "f"),
      Repeat ("*/", 1000, "f"),
      Repeat ("?/", 1001),
      Repeat ("[d]/", 1000, "*"),
      Repeat ("d/", 1000, "*"),
      Repeat ("\\d/", 1000, "[f]"),
      Repeat ("*//", 500),
      Repeat ("d/", 999, "*/"),
  };
  std::vector<std::string> locales{"C", "C.UTF-8"};
  if (setlocale (LC_ALL, "en_US.UTF-8") != nullptr)
    locales.push_back ("en_US.UTF-8");
  double worst = 0;
  std::string worst_word;
  for (const std::string &locale : locales) {
    ASSERT_NE (setlocale (LC_ALL, locale.c_str ()), nullptr) << locale;
    for (const std::string &word : words) {
      size_t bound = glob_stack::need (Slashes (word), word.size ());
      ASSERT_NE (bound, SIZE_MAX) << word.size () << " bytes";
      size_t paint = bound + (size_t{1} << 20);
      Job nothing{"", 0};
      size_t base = HighWaterMark (RunNothing, &nothing, paint);
      Job job{word.c_str (), -1};
      size_t use = HighWaterMark (RunGlob, &job, paint);
      EXPECT_TRUE (job.rc == 0 || job.rc == GLOB_NOMATCH) << job.rc;
      use = use > base ? use - base : 0;
      double ratio = static_cast<double> (use) / bound;
      if (ratio > worst) {
        worst = ratio;
        worst_word = word.substr (0, 40) + " (" +
                     std::to_string (word.size ()) + " bytes) under " + locale;
      }
      EXPECT_LE (ratio, 1 - kMargin)
          << word.substr (0, 60) << " (" << word.size () << " bytes, "
          << Slashes (word) << " slashes) under " << locale << ": " << use
          << " bytes of stack, bound " << bound;
    }
  }
  RecordProperty ("worst", worst_word + ": " + std::to_string (worst));
  printf ("closest to the bound: %s, %.2f of it\n", worst_word.c_str (), worst);
}

} // namespace
