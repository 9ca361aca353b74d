// The pipeline hook, reached the way a host reaches it: the module is loaded
// with dlopen and the hook called through kov_module.
//
// This program interposes malloc, free, strdup and glob for the module
// (fault_interposer.h), so a test can make any one allocation of an
// expansion fail, make glob fail on a chosen word, and count the blocks left
// allocated.
#include <kov/glob_plugin.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <locale.h>
#include <obstack.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define KOV_TEST_VALGRIND 1
#endif

#include "fault_interposer.h"
#include "host_pipeline.h"
#include "loaded_module.h"
#include "test_support.h"

namespace {

using kov_test::LeakCheck;
using kov_test::Pointers;
using kov_test::Repeat;
using kov_test::StderrCapture;
using kov_test::TempTree;
using kov_test::Words;

const kov_test::LoadedModule &
TheModule ()
{
  // KOV_TEST_MODULE names another build of the module to test.
  static const char *path = getenv ("KOV_TEST_MODULE");
  static kov_test::LoadedModule m =
      kov_test::LoadModule (path != nullptr ? path : KOV_MODULE_PATH);
  return m;
}

// A pipeline owned the way a host owns one, for the module under test.
class Pipeline : public kov_test::HostPipeline {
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

TEST_F (Hook, ReplacesMatchedWordsAndKeepsTheRest)
{
  struct Case {
    std::vector<std::string> words, expected;
  };
  // Sorted as the C locale collates: by byte value.
  const Case cases[] = {
      {{"ls", "*.c", "-l"}, {"ls", "B.c", "a.c", "b.c", "-l"}},
      {{"cat", "sub/*", "x.?"}, {"cat", "sub/one.c", "sub/two.c", "x.h"}},
      {{"[ab].c", "x"}, {"a.c", "b.c", "x"}},
      {{"*.c"}, {"B.c", "a.c", "b.c"}},
      // Wildcards skip names beginning with a period.
      {{".*.c"}, {".hidden.c"}},
      {{"*/"}, {"sub/"}},
      // A backslash quotes the next character.
      {{"\\a.c", "back\\\\slash"}, {"a.c", "back\\slash"}},
      {{"*.none", "\\q*", "missing"}, {"*.none", "\\q*", "missing"}},
      {{}, {}},
  };
  for (const Case &c : cases) {
    Pipeline p ({c.words});
    EXPECT_FALSE (p.Expand ());
    EXPECT_EQ (Words (p[0]), c.expected) << testing::PrintToString (c.words);
  }
}

TEST_F (Hook, AWordEndingInASlashNamesDirectoriesOnly)
{
  // glob returns the name of any file for a word without pattern characters
  // that ends in a slash, without the slash; running `cp a.c x.h/` as
  // `cp a.c x.h` would overwrite the file.  Other files are no match: the
  // word stays as the same pointer.
  ASSERT_EQ (mkfifo ((tree_ / "fifo").c_str (), 0644), 0);
  ASSERT_EQ (symlink ("x.h", (tree_ / "tofile").c_str ()), 0);
  ASSERT_EQ (symlink ("nowhere", (tree_ / "dangling").c_str ()), 0);
  ASSERT_EQ (symlink ("sub", (tree_ / "todir").c_str ()), 0);
  const std::vector<std::string> kept{
      "x.h/",       "x.h//",    "fifo/", "tofile/", "dangling/",
      "dangling//", "a.c/sub/", "x.?/",  "*.c/",    "tofil[e]/"};
  Pipeline p ({kept, {"cp", "a.c", "x.h/", "sub/", "todir//", "t*/", "x*/"}});
  std::vector<char *> before = Pointers (p[0]);
  char *second = p[1].argv[2];
  p.Expand ();
  EXPECT_EQ (Pointers (p[0]), before);
  EXPECT_EQ (Words (p[1]),
             (std::vector<std::string>{"cp", "a.c", "x.h/", "sub/", "todir/",
                                       "todir/", "x*/"}));
  EXPECT_EQ (p[1].argv[2], second);
}

TEST_F (Hook, UnmatchedWordsKeepTheirPointersInANewVector)
{
  Pipeline p ({{"echo", "no*match", "plain", "[z]"}});
  char **old_vector = p[0].argv;
  std::vector<char *> old_words = Pointers (p[0]);
  EXPECT_FALSE (p.Expand ());
  EXPECT_NE (p[0].argv, old_vector);
  EXPECT_EQ (Pointers (p[0]), old_words);
}

TEST_F (Hook, MatchedWordsAreNewCopies)
{
  // A literal name of an existing file matches too, and is copied.
  Pipeline p ({{"x.h", "*.c", "keep*"}});
  std::vector<char *> old_words = Pointers (p[0]);
  p.Expand ();
  std::vector<char *> now = Pointers (p[0]);
  ASSERT_EQ (Words (p[0]),
             (std::vector<std::string>{"x.h", "B.c", "a.c", "b.c", "keep*"}));
  for (size_t i = 0; i < 4; i++)
    for (char *old : old_words)
      EXPECT_NE (now[i], old) << i;
  EXPECT_EQ (now[4], old_words[2]);
}

TEST_F (Hook, ExpandsEveryCommandOfThePipeline)
{
  Pipeline p ({{"cat", "*.h"}, {}, {"grep", "x", "sub/t*"}});
  EXPECT_FALSE (p.Expand ());
  EXPECT_EQ (Words (p[0]), (std::vector<std::string>{"cat", "x.h"}));
  EXPECT_EQ (Words (p[1]), std::vector<std::string>{});
  EXPECT_EQ (Words (p[2]),
             (std::vector<std::string>{"grep", "x", "sub/two.c"}));
}

TEST_F (Hook, EmptyPipelineIsLeftUntouched)
{
  Pipeline p ({});
  list_elem head = p.record ().commands.head;
  list_elem tail = p.record ().commands.tail;
  EXPECT_FALSE (p.Expand ());
  EXPECT_EQ (p.record ().commands.head.next, head.next);
  EXPECT_EQ (p.record ().commands.tail.prev, tail.prev);
}

// Under a locale of multibyte characters a pattern matches characters, never
// bytes: the C library's matcher also takes names that match byte by byte
// (`??` over "é", `[é]*` over "über"), and the hook drops them.  A name
// with a byte that begins no character is matched as the C library (and
// bash) match it, byte by byte.  A word all of whose names are dropped
// matches nothing.
TEST_F (Hook, MatchesCharactersNotBytesUnderMultibyteLocales)
{
  const std::string e = "\xc3\xa9", u = "\xc3\xbc", A = "\xc3\x84";
  const std::string combining = "e\xcc\x81", emoji = "\xf0\x9f\x98\x80";
  const std::string invalid = e + "\xff";
  for (const std::string &f :
       {e, u, std::string ("ab"), u + "ber", A + "rger", e + "lan", e + "e",
        "x" + e, combining, emoji, invalid, std::string ("\xff"),
        std::string ("c")})
    tree_.File (f);
  // 254 bytes, where the C library's matcher falls back to bytes.
  std::string long_name;
  for (int i = 0; i < 127; i++)
    long_name += e;
  tree_.File (long_name);
  tree_.Dir (e + "d");
  tree_.Dir (u + "d");
  tree_.Dir ("deep");
  tree_.File ("deep/" + u + "ber");
  tree_.File ("deep/" + e + "lan");
  struct Case {
    std::string word;
    std::vector<std::string> expected; // in any order
  };
  const Case cases[] = {
      {"??", {"ab", e + "e", "x" + e, combining, e + "d", u + "d"}},
      {"[" + e + "]*", {e, e + "d", e + "e", e + "lan", invalid, long_name}},
      {"[" + e + "]?", {e + "e", e + "d"}},
      {"?[" + e + "]*", {"x" + e, invalid, long_name}},
      {"[" + e + "]", {e}},
      {"*[" + u + "]*", {u, u + "ber", u + "d", invalid}},
      {"?", {e, u, emoji, "\xff", "c"}},
      // The C library takes "c" byte by byte, through the range from 'a'
      // to the first byte of é.
      {"[!a-" + e + "]", {u, emoji, "\xff"}},
      {"????", {e + "lan", u + "ber", "deep"}},
      {"[[:alpha:]]?", {"ab", e + "e", "x" + e, combining, e + "d", u + "d"}},
      {"[" + e + "]*/", {e + "d/"}},
      {"*/[" + e + "]*", {"deep/" + e + "lan"}},
      {"d??p/?lan", {"deep/" + e + "lan"}},
      {"[![:alnum:]]*", {emoji, "\xff", invalid}},
      // Only byte matches: the word is kept.
      {"?[" + u + "]", {"?[" + u + "]"}},
      {"\\??", {"\\??"}},
  };
  for (const char *locale : {"C.UTF-8", "en_US.UTF-8"}) {
    if (setlocale (LC_ALL, locale) == nullptr) {
      EXPECT_STRNE (locale, "C.UTF-8") << "C.UTF-8 comes with the C library";
      continue;
    }
    for (const Case &c : cases) {
      Pipeline p ({{c.word}});
      char *word = p[0].argv[0];
      p.Expand ();
      std::vector<std::string> got = Words (p[0]), expected = c.expected;
      std::sort (got.begin (), got.end ());
      std::sort (expected.begin (), expected.end ());
      EXPECT_EQ (got, expected) << c.word << " under " << locale;
      if (expected.size () == 1 && expected[0] == c.word) {
        EXPECT_EQ (p[0].argv[0], word) << "kept as the same pointer";
      }
    }
  }
  // In the C locale every byte is a character.
  setlocale (LC_ALL, "C");
  Pipeline p ({{"[" + e + "]?"}});
  p.Expand ();
  EXPECT_EQ (Words (p[0]), (std::vector<std::string>{e, u}));
}

TEST_F (Hook, GlobFailureIsReportedAndTheWordKept)
{
  // Dropping the word would run another command: `find * -delete` would
  // become `find -delete`.
  for (int code : {GLOB_ABORTED, GLOB_NOSPACE}) {
    fault::glob_failing_word = "bad*";
    fault::glob_code = code;
    fault::glob_errno = EACCES;
    std::string line =
        "glob failed: " + std::to_string (code) + "\nPermission denied\n";
    StderrCapture capture;
    LeakCheck leaks;
    {
      Pipeline p ({{"ls", "bad*", "*.h", "bad*"}, {"wc", "a.c"}});
      std::vector<char *> before = Pointers (p[0]);
      EXPECT_FALSE (p.Expand ());
      EXPECT_EQ (Words (p[0]),
                 (std::vector<std::string>{"ls", "bad*", "x.h", "bad*"}));
      EXPECT_EQ (Pointers (p[0])[1], before[1]);
      EXPECT_EQ (Pointers (p[0])[3], before[3]);
      EXPECT_EQ (Words (p[1]), (std::vector<std::string>{"wc", "a.c"}));
    }
    EXPECT_EQ (leaks.Unfreed (), 0u);
    EXPECT_EQ (capture.Take (), line + line);
  }
}

TEST_F (Hook, LeavesObstacksFailureHandlerAlone)
{
  // The host's handler stays in place while the hook runs, and the hook may
  // run on several threads at once.
  static void (*const host_handler) (void) = [] { abort (); };
  obstack_alloc_failed_handler = host_handler;
  fault::handler_in_glob = nullptr;
  {
    Pipeline p ({{"ls", "*.c"}, {}});
    p.Expand ();
  }
  EXPECT_EQ (fault::handler_in_glob.load (), host_handler);

  auto expand_often = [] (bool *ok) {
    *ok = true;
    for (int i = 0; i < 200; i++) {
      Pipeline p ({{"ls", "*.c", "no*match"}, {"sub/*"}});
      p.Expand ();
      *ok = *ok &&
            Words (p[0]) == std::vector<std::string>{"ls", "B.c", "a.c", "b.c",
                                                     "no*match"} &&
            Words (p[1]) == std::vector<std::string>{"sub/one.c", "sub/two.c"};
    }
  };
  bool ok1, ok2;
  std::thread t1 (expand_often, &ok1), t2 (expand_often, &ok2);
  t1.join ();
  t2.join ();
  EXPECT_TRUE (ok1 && ok2);
  EXPECT_EQ (obstack_alloc_failed_handler, host_handler);
  obstack_alloc_failed_handler = saved_handler_;
}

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

// ---- Words deep enough to exhaust a stack ----

// What the C library's glob gives WORDS, run on a stack big enough for any
// of them: a word's matches, or the word itself when it matches nothing.
std::vector<std::string>
GlobOnABigStack (const std::vector<std::string> &words)
{
  struct Job {
    const std::vector<std::string> *words;
    std::vector<std::string> result;
  } job{&words, {}};
  pthread_attr_t attr;
  pthread_attr_init (&attr);
  pthread_attr_setstacksize (&attr, size_t{512} << 20);
  pthread_t thread;
  int rc = pthread_create (
      &thread, &attr,
      [] (void *arg) -> void * {
        Job *job = static_cast<Job *> (arg);
        for (const std::string &w : *job->words) {
          glob_t g;
          if (RealGlob () (w.c_str (), 0, nullptr, &g) == 0)
            job->result.insert (job->result.end (), g.gl_pathv,
                                g.gl_pathv + g.gl_pathc);
          else
            job->result.push_back (w);
          globfree (&g);
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy (&attr);
  EXPECT_EQ (rc, 0);
  if (rc == 0)
    pthread_join (thread, nullptr);
  return job.result;
}

// In a child: with the stack limit at LIMIT, the hook gives WORDS exactly
// EXPECTED, and reports nothing.
void
ExpandUnderStackLimit (const std::vector<std::string> &words,
                       const std::vector<std::string> &expected, rlim_t limit)
{
  struct rlimit rl;
  getrlimit (RLIMIT_STACK, &rl);
  rl.rlim_cur = limit;
  if (setrlimit (RLIMIT_STACK, &rl) != 0)
    _exit (2);
  StderrCapture capture;
  Pipeline p ({words});
  p.Expand ();
  std::vector<std::string> got = Words (p[0]);
  std::string report = capture.Take ();
  if (!report.empty ()) {
    fprintf (stderr, "reported: %s", report.c_str ());
    _exit (1);
  }
  for (size_t i = 0; i < got.size () || i < expected.size (); i++)
    if (i >= got.size () || i >= expected.size () || got[i] != expected[i]) {
      fprintf (stderr, "word %zu differs (%zu words, %zu expected)\n", i,
               got.size (), expected.size ());
      _exit (1);
    }
  _exit (0);
}

// A fixture tree with a chain of 1,000 directories d/d/.../d holding a file
// f, so that deep patterns match at depth 1,000 and not beyond.
class DeepHook : public Hook {
protected:
  void SetUp () override
  {
    Hook::SetUp ();
    std::string path = tree_.path ();
    for (int i = 0; i < 1000; i++) {
      path += "/d";
      ASSERT_EQ (mkdir (path.c_str (), 0755), 0);
    }
    tree_.File (path.substr (tree_.path ().size () + 1) + "/f");
  }
};

TEST_F (DeepHook, WordsUpToPathMaxGetWhatGlobGives)
{
  // Every unit a level of glob's recursion; the counts reach the chain's
  // depth, pass it, and fill PATH_MAX.
  std::vector<std::string> words{Repeat ("*/", 2297, "x"), Repeat ("/", 3000),
                                 Repeat ("/", 4095),       Repeat ("?/", 2047),
                                 Repeat ("[a]/", 1023),    Repeat ("*/", 600),
                                 Repeat ("/", 1000)};
  for (const char *unit :
       {"*/", "?/", "[d]/", "d/", "\\d/", "*//", "/", "[!x]/"})
    for (size_t count : {size_t{300}, size_t{1000}, size_t{1001}, size_t{0}})
      for (const char *tail : {"", "f"}) {
        size_t n = count != 0 ? count : (PATH_MAX - 2) / strlen (unit);
        words.push_back (Repeat (unit, n, tail));
      }
  std::vector<std::string> expected = GlobOnABigStack (words);
  ASSERT_NE (expected, words) << "some words match";
  for (rlim_t limit : {rlim_t{8} << 20, rlim_t{1} << 20})
    EXPECT_EXIT (ExpandUnderStackLimit (words, expected, limit),
                 testing::ExitedWithCode (0), "")
        << "stack limit " << limit;
}

TEST_F (DeepHook, LongerWordsThatCanMatchNothingStay)
{
  // No directory path of 2,050 components fits in PATH_MAX, so the first
  // five match nothing, as glob itself finds on a big stack for the first
  // four; the fifth is too deep for any stack, glob's or the hook's.  Slashes
  // alone come back as "//" however many there are.
  std::vector<std::string> words{
      Repeat ("*/", 3000, "x"), Repeat ("d/", 2100, "*"), Repeat ("?/", 3000),
      Repeat ("[a]/", 3000),    Repeat ("?//", 40000),    Repeat ("/", 5000)};
  std::vector<std::string> expected =
      GlobOnABigStack ({words[0], words[1], words[2], words[3], words[5]});
  EXPECT_EQ (expected, (std::vector<std::string>{words[0], words[1], words[2],
                                                 words[3], "//"}));
  expected.insert (expected.begin () + 4, words[4]);
  for (rlim_t limit : {rlim_t{8} << 20, rlim_t{1} << 20})
    EXPECT_EXIT (ExpandUnderStackLimit (words, expected, limit),
                 testing::ExitedWithCode (0), "")
        << "stack limit " << limit;
  Pipeline p ({words});
  std::vector<char *> before = Pointers (p[0]);
  p.Expand ();
  for (size_t i = 0; i < 5; i++)
    EXPECT_EQ (Pointers (p[0])[i], before[i]);
}

TEST_F (DeepHook, ALongRunOfSlashesAtTheEndGivesWhatAShortOneGives)
{
  // Far too deep for any stack as they stand; glob takes "pattern/" as
  // "pattern" with GLOB_MARK, so each gives what the same word ending in
  // 3,000 slashes gives glob itself on a big stack.
  std::vector<std::string> words, expected;
  for (const char *start : {"", "sub", "*", "d/d/*", "no*such", "\\"}) {
    std::string shorter = start + Repeat ("/", 3000);
    words.push_back (start + Repeat ("/", 200000));
    std::vector<std::string> matches = GlobOnABigStack ({shorter});
    if (matches == std::vector<std::string>{shorter})
      matches = {words.back ()}; // matches nothing: stays as it is
    expected.insert (expected.end (), matches.begin (), matches.end ());
  }
  ASSERT_NE (std::find (expected.begin (), expected.end (), "//"),
             expected.end ());
  ASSERT_NE (std::find (expected.begin (), expected.end (), "sub/"),
             expected.end ());
  for (rlim_t limit : {rlim_t{8} << 20, rlim_t{1} << 20})
    EXPECT_EXIT (ExpandUnderStackLimit (words, expected, limit),
                 testing::ExitedWithCode (0), "")
        << "stack limit " << limit;
}

TEST_F (DeepHook, AWordTooDeepForAnyBoundedStackIsKeptAndReported)
{
  // Like a glob failure: the word stays as the same pointer, the failure is
  // reported once, and the other words and commands are expanded.
  StderrCapture capture;
  LeakCheck leaks;
  {
    std::string deep = Repeat ("/", 1000000, "x");
    Pipeline p ({{"ls", "*.c", deep, "x.h"}, {"cat", "*.h"}});
    char *word = p[0].argv[2];
    p.Expand ();
    EXPECT_EQ (Words (p[0]), (std::vector<std::string>{"ls", "B.c", "a.c",
                                                       "b.c", deep, "x.h"}));
    EXPECT_EQ (p[0].argv[4], word);
    EXPECT_EQ (Words (p[1]), (std::vector<std::string>{"cat", "x.h"}));
  }
  EXPECT_EQ (leaks.Unfreed (), 0u);
  EXPECT_EQ (capture.Take (), "glob failed: 1\nFile name too long\n");
}

// ---- The deep-word path's limits, each tried on both sides ----

// "a", SLASHES slashes, then stars up to BYTES bytes: a word of two
// components that matches nothing and that no shortcut applies to (stars
// may stand for the shortest name), so that only its stack bound decides
// what happens to it.
std::string
SlashesThenStars (size_t slashes, size_t bytes)
{
  return "a" + std::string (slashes, '/') +
         std::string (bytes - slashes - 1, '*');
}

// What the hook made of `echo WORD x.h`: the words, whether the vector and
// WORD are the very ones it was given, and what it reported.
struct Outcome {
  std::vector<std::string> words;
  bool same_vector;
  bool same_word;
  std::string report;
};

Outcome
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

const char kTooDeep[] = "glob failed: 1\nFile name too long\n";
const char kNoMemory[] = "word expansion failed: Cannot allocate memory\n";

// The stack bound of a word of S slashes and N bytes is
//     (S + 1) * (4,096 + min (N + 1, 65,536)) + 131,072
// and the largest stack mapped for glob 67,108,864 bytes (64 MB), so the
// limit is (S + 1) * (4,097 + N) = 66,977,792 = 4,096 * 16,352 below 65,535
// bytes, and S + 1 = 961.9 above.
TEST_F (Hook, TheLargestStackHoldsWordsUpToItsBound)
{
  const struct {
    size_t slashes, bytes;
    bool fits;
  } cases[] = {
      // exactly the limit
      {4095, 12255, true},
      {4095, 12256, false},
      {6143, 6804, true},
      {6143, 6805, false},
      // a copy of the word at the cutoff for each level
      {960, 65595, true},
      {961, 65595, false},
      // longer than the cutoff: still a copy of 64 KB a level
      {960, 66000, true},
      {961, 66000, false},
  };
  for (const auto &c : cases) {
    std::string word = SlashesThenStars (c.slashes, c.bytes);
    ASSERT_EQ (word.size (), c.bytes);
    Outcome o = ExpandEchoed (word);
    std::string where = std::to_string (c.slashes) + " slashes, " +
                        std::to_string (c.bytes) + " bytes";
    EXPECT_EQ (o.words, (std::vector<std::string>{"echo", word, "x.h"}))
        << where;
    EXPECT_TRUE (o.same_word) << where;
    EXPECT_EQ (o.report, c.fits ? "" : kTooDeep) << where;
    if (c.fits) {
      EXPECT_EQ (GlobOnABigStack ({word}), std::vector<std::string>{word})
          << "glob itself matches nothing either";
    }
  }
}

// Up to a bound of 262,144 bytes (256 KB) glob runs on the caller's stack:
// (S + 1) * (4,097 + N) <= 131,072.  With the mapping of a stack failing, a
// word within it still expands and one beyond it is an allocation failure.
TEST_F (Hook, TheCallerStackLimitDecidesWhatIsMapped)
{
  const struct {
    size_t slashes, bytes;
    bool on_caller_stack;
  } cases[] = {
      {15, 4095, true}, // exactly the limit
      {15, 4096, false},
      {22, 1601, true},
      {22, 1602, false},
      {1, 61439, true},
      {1, 61440, false},
      {0, 300000, true},
      // 3 * 43,691 = 131,073: one byte beyond it.
      {2, 39593, true},
      {2, 39594, false},
  };
  for (const auto &c : cases) {
    std::string word = c.slashes == 0 ? std::string (c.bytes, 'b')
                                      : SlashesThenStars (c.slashes, c.bytes);
    fault::mmap_fails = true;
    Outcome o = ExpandEchoed (word);
    fault::mmap_fails = false;
    std::string where = std::to_string (c.slashes) + " slashes, " +
                        std::to_string (c.bytes) + " bytes";
    EXPECT_EQ (o.words, (std::vector<std::string>{"echo", word, "x.h"}))
        << where;
    EXPECT_EQ (o.same_vector, !c.on_caller_stack) << where;
    EXPECT_EQ (o.report, c.on_caller_stack ? "" : kNoMemory) << where;
  }
}

// A word of 2,050 or more components matches nothing: the directories its
// matches are read from have paths of 4,097 bytes or more.  A word of
// 3 x 2,048 slashes and 8,193 bytes is beyond the largest stack, so it is
// reported when globbed, and kept silently when known to match nothing.
TEST_F (Hook, AWordOfSoManyComponentsThatNothingMatchesIsKeptSilently)
{
  EXPECT_EQ (ExpandEchoed ("a" + Repeat ("///a", 2048)).report, kTooDeep)
      << "2,049 components";
  Outcome o = ExpandEchoed ("a" + Repeat ("///a", 2049));
  EXPECT_EQ (o.report, "") << "2,050 components";
  EXPECT_TRUE (o.same_word);
}

// The word "/" ends in a slash and names a directory: it is replaced by
// glob's copy of the name, as any word that matches is.
TEST_F (Hook, TheRootIsACopy)
{
  Outcome o = ExpandEchoed ("/");
  EXPECT_EQ (o.words, (std::vector<std::string>{"echo", "/", "x.h"}));
  EXPECT_FALSE (o.same_word);
  EXPECT_EQ (o.report, "");
}

// Beyond PATH_MAX, a word too deep for any stack that the hook cannot show
// to match nothing is reported, whether it matches nothing or would match on
// a larger stack (glob there gives sub//bfile for the second).
TEST_F (Hook, AWordBeyondPathMaxTooDeepIsReportedMatchOrNot)
{
  tree_.File ("sub/bfile");
  const std::string matching = "s*" + Repeat ("/", 20000, "b*");
  EXPECT_EQ (GlobOnABigStack ({matching}),
             std::vector<std::string>{"sub//bfile"});
  for (const std::string &word : {"a" + Repeat ("/", 20000, "b"), matching}) {
    Outcome o = ExpandEchoed (word);
    EXPECT_TRUE (o.same_word) << word.substr (0, 4);
    EXPECT_EQ (o.report, kTooDeep) << word.substr (0, 4);
  }
}

// A word too deep for any stack first in its command: nothing is read of a
// result that glob never filled in (valgrind's run of these tests sees it).
TEST_F (Hook, AWordTooDeepFirstInItsCommandIsKept)
{
  StderrCapture capture;
  std::string deep = "a" + Repeat ("/", 20000, "b");
  Pipeline p ({{deep, "*.h"}});
  p.Expand ();
  EXPECT_EQ (Words (p[0]), (std::vector<std::string>{deep, "x.h"}));
  EXPECT_EQ (capture.Take (), kTooDeep);
}

// glob finds its stack aligned as the ABI asks, on the caller's stack and
// on one the module maps (a stack misaligned by 8 bytes runs on x86-64,
// and would fault only on aarch64).
TEST_F (Hook, GlobFindsItsStackAligned)
{
  // This thread's own stack, to tell it from a stack the module mapped.
  pthread_attr_t attr;
  void *low;
  size_t size;
  ASSERT_EQ (pthread_getattr_np (pthread_self (), &attr), 0);
  ASSERT_EQ (pthread_attr_getstack (&attr, &low, &size), 0);
  pthread_attr_destroy (&attr);
  uintptr_t bottom = reinterpret_cast<uintptr_t> (low), top = bottom + size;
  const struct {
    std::string word;
    bool on_caller_stack;
  } cases[] = {{"*.c", true}, {Repeat ("*/", 40, "x"), false}};
  for (const auto &c : cases) {
    fault::globs = 0;
    fault::misaligned_globs = 0;
    fault::watched_word = c.word.c_str ();
    ExpandEchoed (c.word);
    fault::watched_word = nullptr;
    EXPECT_GT (fault::globs.load (), 0) << c.word;
    EXPECT_EQ (fault::misaligned_globs.load (), 0) << c.word;
    uintptr_t frame = fault::watched_frame;
    EXPECT_EQ (frame >= bottom && frame < top, c.on_caller_stack)
        << c.word << ": glob's frame on the caller's stack or not";
  }
}

// A word whose first K - 1 components need PATH_MAX bytes matches nothing,
// and is kept silently before any stack is mapped: each component counts
// the fewest bytes it can match (a character its bytes, a '?' or a bracket
// expression one, a '*' none, a component at least one), with a slash
// between each two.  With a long first component of F such bytes, then 40
// `*` components and `x`, the path to `x`'s directory needs F + 40 + 40
// bytes: F = 4,016 reaches PATH_MAX; F = 4,015 falls one byte short, so
// the word needs its mapped stack, and with the mapping failing is
// reported.
TEST_F (Hook, AWordWhoseDirectoryPathCannotFitIsKeptBeforeAnyMapping)
{
  static_assert (PATH_MAX == 4096, "the words below are worked out for it");
  // A first component of F fewest bytes, written in each of four ways.
  const struct {
    const char *how;
    std::string (*component) (size_t fewest);
  } forms[] = {
      {"literal", [] (size_t f) { return std::string (f, 'a'); }},
      {"backslash-quoted",
       [] (size_t f) {
         return Repeat ("\\a", f / 2) + std::string (f - f / 2, 'a');
       }},
      {"multibyte",
       [] (size_t f) {
         return Repeat ("\u00e9", f / 2) + std::string (f % 2, 'a');
       }},
      {"pattern characters",
       [] (size_t f) {
         return Repeat ("[[:alpha:]]", 500) + Repeat ("[]a]", 250) +
                Repeat ("[!x]", 250) + Repeat ("?", 1000) + Repeat ("*", 50) +
                Repeat ("\\*", 100) + std::string (f - 2100, 'a');
       }},
  };
  for (const auto &form : forms)
    for (size_t fewest : {size_t{4016}, size_t{4015}}) {
      std::string word = form.component (fewest) + "/" + Repeat ("*/", 40, "x");
      fault::mmap_fails = true;
      Outcome o = ExpandEchoed (word);
      fault::mmap_fails = false;
      std::string where = std::string (form.how) + ", " +
                          std::to_string (fewest) + " fewest bytes";
      EXPECT_EQ (o.words, (std::vector<std::string>{"echo", word, "x.h"}))
          << where;
      EXPECT_TRUE (o.same_word) << where;
      EXPECT_EQ (o.report, fewest == 4016 ? "" : kNoMemory) << where;
    }
}

// A component of 58,000 bytes, before the first slash or last: whatever
// else the word holds, nothing matches, and the word costs no stack, so a
// small address space does not keep the command's other words from
// expanding.
TEST_F (Hook, AHopelessLongWordCostsNoStack)
{
  for (const std::string &word :
       {std::string (58000, 'a') + Repeat ("/*", 1000) + "/x",
        Repeat ("*/", 1000) + std::string (58000, 'a')}) {
    ASSERT_GE (word.size (), 60000u);
    auto expand = [&word] {
      StderrCapture capture;
      Pipeline p ({{"echo", "[x].h", word}});
      p.Expand ();
      return std::make_pair (Words (p[0]), capture.Take ());
    };
    const std::vector<std::string> expected{"echo", "x.h", word};
    fault::mmap_fails = true;
    auto mapping_fails = expand ();
    fault::mmap_fails = false;
    // The words are too long to print.
    std::string which = word.substr (0, 8) + "...";
    EXPECT_TRUE (mapping_fails.first == expected) << which;
    EXPECT_EQ (mapping_fails.second, "") << which;
#if !defined(__SANITIZE_ADDRESS__)
#if KOV_TEST_VALGRIND
    if (RUNNING_ON_VALGRIND)
      continue; // valgrind keeps the address space of its own
#endif
    auto in_64_mb = [&] {
      struct rlimit limit = {rlim_t{64} << 20, rlim_t{64} << 20};
      if (setrlimit (RLIMIT_AS, &limit) != 0)
        _exit (2);
      auto r = expand ();
      _exit (r.first == expected && r.second.empty () ? 0 : 1);
    };
    EXPECT_EXIT (in_64_mb (), testing::ExitedWithCode (0), "") << which;
#endif
  }
}

// A chain of directories d/d/.../d 2,048 deep holding a file f, made and
// removed one level at a time since its paths pass PATH_MAX.
class LongChainHook : public Hook {
protected:
  static constexpr int kDepth = 2048;
  void SetUp () override
  {
    Hook::SetUp ();
    for (int i = 0; i < kDepth; i++)
      ASSERT_TRUE (mkdir ("d", 0755) == 0 && chdir ("d") == 0) << i;
    close (open ("f", O_CREAT | O_WRONLY, 0644));
    ASSERT_EQ (chdir (tree_.path ().c_str ()), 0);
  }
  void TearDown () override
  {
    int depth = 0;
    while (depth < kDepth && chdir ("d") == 0)
      depth++;
    unlink ("f");
    for (; depth > 0; depth--)
      EXPECT_TRUE (chdir ("..") == 0 && rmdir ("d") == 0);
    EXPECT_EQ (chdir (tree_.path ().c_str ()), 0);
    Hook::TearDown ();
  }
};

TEST_F (LongChainHook, TheDeepestMatchOfFewerComponentsExpands)
{
  // 2,049 components: the directory read is 4,095 bytes long, and its
  // match 4,097.
  Outcome o = ExpandEchoed (Repeat ("d/", kDepth, "*"));
  EXPECT_EQ (o.words, (std::vector<std::string>{
                          "echo", Repeat ("d/", kDepth, "f"), "x.h"}));
  EXPECT_EQ (o.report, "");
}

// A long run of slashes that ends a word is globbed as two: the shortened
// word's bound decides, on both sides of the largest stack.
// Chains 1,400 deep of directories named x and of directories named =, so
// that a word of 1,400 one-character components matches by a path of 2,800
// bytes, well below PATH_MAX, while a reading of its components one byte
// too long each would put the path beyond it, where nothing matches.
class BracketChainHook : public Hook {
protected:
  static constexpr int kDepth = 1400;
  void SetUp () override
  {
    Hook::SetUp ();
    for (const char *name : {"x", "="}) {
      std::string path = tree_.path ();
      for (int i = 0; i < kDepth; i++) {
        path += std::string ("/") + name;
        ASSERT_EQ (mkdir (path.c_str (), 0755), 0);
      }
    }
  }
};

// The shortcuts read each component's bracket expressions as glob reads
// them: an initial ! or ], a backslash, classes, collating symbols and
// equivalence classes, and a component that ends inside one.  Each word
// gets exactly what glob gives it on a big stack, with no report.
TEST_F (BracketChainHook, BracketExpressionsAreReadAsGlobReadsThem)
{
  std::vector<std::string> words;
  for (const char *unit :
       {"[!]abc]", "[^]abc]", "[]x]", "[\\]x]", "[x:abc]", "[[.x.]]", "[[=x=]]",
        "[[.].]x]", "[[===]]", "[[:alpha:]abc]", "[[:alpha:]]", "[![:digit:]]",
        "[[:alpha:][:digit:]]", "[!\\]]", "[[.-.]-x]"})
    for (int count : {700, kDepth})
      words.push_back (Repeat (std::string (unit) + "/", count - 1, unit));
  // Brackets a slash or the word's end leaves unclosed: the '[' is an
  // ordinary character, the scan of a class stops at the slash.
  for (const char *unit : {"[[:alpha:]/", "[a\\/]/", "[[.x/", "[[=x/"})
    words.push_back (Repeat (unit, 40));
  for (const char *tail :
       {"[", "[\\", "[[:", "[[:al", "\\", "[!", "[]", "[[.", "[[="})
    words.push_back (Repeat ("x/", kDepth - 1, tail));
  words.push_back (Repeat ("[a\\/]", 2047));
  std::vector<std::string> expected = GlobOnABigStack (words);
  ASSERT_NE (expected, words) << "some words match";
  EXPECT_EXIT (ExpandUnderStackLimit (words, expected, rlim_t{8} << 20),
               testing::ExitedWithCode (0), "");
}

TEST_F (Hook, ALongFinalRunOfSlashesIsBoundedAsTwo)
{
  const std::string run (20000, '/');
  std::string fits = SlashesThenStars (4093, 4093 + 1 + 8159) + run;
  std::string beyond = SlashesThenStars (4093, 4093 + 1 + 8160) + run;
  EXPECT_EQ (ExpandEchoed (fits).report, "");
  EXPECT_EQ (ExpandEchoed (beyond).report, kTooDeep);
}

// Two or three slashes at the end are no long run: such a word too deep for
// any stack is reported, after one shortening at most (a shortcut that took
// it for one would call itself for ever).
TEST_F (Hook, AShortFinalRunIsNotShortened)
{
  for (const char *end : {"a//", "a///", "a/", "a////"})
    EXPECT_EXIT (
        {
          Outcome o = ExpandEchoed ("a" + std::string (10000, '/') + end);
          _exit (o.report == kTooDeep && o.same_word ? 0 : 1);
        },
        testing::ExitedWithCode (0), "")
        << end;
}

// ---- The mapping of a stack for a deep word ----

class MappingHook : public Hook {
protected:
  void SetUp () override
  {
    Hook::SetUp ();
    fault::nmaps = 0;
    fault::mapped = 0;
    fault::stray_unmaps = 0;
    fault::tracking_maps = true;
  }
  void TearDown () override
  {
    fault::tracking_maps = false;
    fault::mmap_fails = false;
    fault::mprotect_fails = false;
    fault::mmap_successes_left = -1;
    fault::getcontext_fails = false;
    fault::swapcontext_fails = false;
    Hook::TearDown ();
  }
};

TEST_F (MappingHook, AFailedMappingLeavesTheCommandAndNothingMapped)
{
  for (bool *failing : {&fault::mmap_fails, &fault::mprotect_fails}) {
    StderrCapture capture;
    LeakCheck leaks;
    fault::mapped = 0;
    {
      Pipeline p (
          {{"ls", "*.c", Repeat ("*/", 50, "x"), "x.h"}, {"cat", "*.h"}});
      char **vector = p[0].argv;
      std::vector<char *> pointers = Pointers (p[0]);
      *failing = true;
      p.Expand ();
      *failing = false;
      EXPECT_EQ (p[0].argv, vector);
      EXPECT_EQ (Pointers (p[0]), pointers);
      EXPECT_EQ (Words (p[1]), (std::vector<std::string>{"cat", "x.h"}));
    }
    EXPECT_EQ (leaks.Unfreed (), 0u);
    EXPECT_EQ (capture.Take (), kNoMemory);
    EXPECT_EQ (fault::mapped, failing == &fault::mprotect_fails ? 1 : 0);
    EXPECT_EQ (fault::nmaps, 0u) << "a mapping was left behind";
    EXPECT_EQ (fault::stray_unmaps, 0);
  }
}

// A deeper word needs a new stack: the first is unmapped before the new
// one is mapped, and when that fails nothing is unmapped again.
TEST_F (MappingHook, AFailedRemappingUnmapsTheFirstStackOnce)
{
  StderrCapture capture;
  {
    Pipeline p ({{"ls", Repeat ("*/", 40, "x"), Repeat ("*/", 400, "x")}});
    std::vector<char *> pointers = Pointers (p[0]);
    fault::mmap_successes_left = 1;
    p.Expand ();
    fault::mmap_successes_left = -1;
    EXPECT_EQ (Pointers (p[0]), pointers);
  }
  EXPECT_EQ (capture.Take (), kNoMemory);
  EXPECT_EQ (fault::mapped, 1);
  EXPECT_EQ (fault::nmaps, 0u);
  EXPECT_EQ (fault::stray_unmaps, 0) << "a stack unmapped twice";
}

// The stack mapped for a word holds its bound, rounded up to whole pages,
// and 1 MiB beyond it for the host's signal handlers; 256 KB below it are
// a guard.  The bounds come from the formula above: (S + 1) * (4,096 +
// min (N + 1, 65,536)) + 131,072.
TEST_F (MappingHook, TheStackHoldsTheBoundAndAMebibyteBeyondIt)
{
  const size_t page = static_cast<size_t> (sysconf (_SC_PAGESIZE));
  const struct {
    std::string word;
    size_t bound;
  } cases[] = {
      {Repeat ("*/", 40, "x"), 41 * (4096 + 82) + 131072},
      {Repeat ("*/", 400, "x"), 401 * (4096 + 802) + 131072},
      {Repeat ("*/", 40, std::string (70000, '*')),
       41 * (4096 + 65536) + 131072},
      // At the page edges: a bound one byte past a page (3,096 bytes of 40
      // slashes), and one on a page's end (a word of exactly 65,536 bytes,
      // where the copy stops growing).
      {Repeat ("*/", 40, std::string (3096 - 80, '*')),
       41 * (4096 + 3097) + 131072},
      {Repeat ("*/", 40, std::string (65536 - 80, '*')),
       41 * (4096 + 65536) + 131072},
  };
  for (const auto &c : cases) {
    fault::last_mapped = {};
    fault::last_protected = {};
    ExpandEchoed (c.word);
    size_t stack = fault::last_protected.length;
    ASSERT_GT (stack, c.bound) << c.word.size ();
    EXPECT_GE (stack - c.bound, size_t{1} << 20) << c.word.size ();
    EXPECT_LT (stack - c.bound, (size_t{1} << 20) + page) << c.word.size ();
    EXPECT_EQ (stack % page, 0u);
    EXPECT_EQ (fault::last_mapped.length, stack + 256 * 1024);
    EXPECT_EQ (static_cast<char *> (fault::last_protected.start),
               static_cast<char *> (fault::last_mapped.start) + 256 * 1024)
        << "the guard lies below the stack";
  }
}

// Where the module switches stacks through the C library's contexts, a
// context that cannot be had or switched to is a failure of the command.
TEST_F (MappingHook, AFailedSwitchThroughContextsLeavesTheCommand)
{
  const std::string deep = Repeat ("*/", 40, "x");
  fault::contexts = 0;
  ExpandEchoed (deep);
  if (fault::contexts == 0)
    GTEST_SKIP () << "this build switches stacks without contexts";
  for (bool *failing : {&fault::getcontext_fails, &fault::swapcontext_fails}) {
    *failing = true;
    Outcome o = ExpandEchoed (deep);
    *failing = false;
    EXPECT_EQ (o.words, (std::vector<std::string>{"echo", deep, "x.h"}));
    EXPECT_TRUE (o.same_vector);
    EXPECT_EQ (o.report, kNoMemory);
    EXPECT_EQ (fault::nmaps, 0u);
  }
}

TEST_F (MappingHook, EveryCommandUnmapsExactlyWhatItMapped)
{
  // A command's deep words share its stack, mapped anew only for a deeper
  // word; nothing stays mapped after the command.
  struct Case {
    std::vector<size_t> depths;
    long mappings;
  };
  const Case cases[] = {
      {{40}, 1},
      {{40, 100, 1000}, 3},
      {{1000, 100, 40, 1000}, 1},
  };
  for (const Case &c : cases) {
    std::vector<std::string> words{"ls", "sub/*"};
    for (size_t depth : c.depths)
      words.push_back (Repeat ("*/", depth, "x"));
    fault::mapped = 0;
    {
      Pipeline p ({words, words});
      p.Expand ();
      EXPECT_EQ (Words (p[0]), GlobOnABigStack (words));
      EXPECT_EQ (Words (p[1]), Words (p[0]));
    }
    EXPECT_EQ (fault::mapped, 2 * c.mappings) << c.depths.size ();
    EXPECT_EQ (fault::nmaps, 0u);
    EXPECT_EQ (fault::stray_unmaps, 0);
  }
}

// The copy loop looks ahead in glob's array of names; with the array ending
// against an inaccessible page, a read past its end would fault.
TEST_F (Hook, CopyingReadsGlobsNamesAndNoFurther)
{
  std::vector<std::string> words;
  std::vector<std::string> expected;
  for (int n : {1, 2, 7, 8, 9, 10, 17, 40}) {
    std::string dir = "n" + std::to_string (n);
    tree_.Dir (dir);
    for (int i = 0; i < n; i++) {
      char name[16];
      snprintf (name, sizeof name, "/f%02d", i);
      tree_.File (dir + name);
      expected.push_back (dir + name);
    }
    words.push_back (dir + "/*");
  }
  fault::guard_results = true;
  Pipeline p ({words});
  p.Expand ();
  fault::guard_results = false;
  EXPECT_EQ (Words (p[0]), expected);
  EXPECT_EQ (fault::nguarded, 0u) << "every result was freed";
}

// A host's signal handler that takes just under 1 MB of stack, and where it
// ran.
constexpr size_t kHandlerStack = 1000 * 1024;
volatile sig_atomic_t handler_runs, handler_runs_off_main_stack;
char *main_stack_low, *main_stack_high;

void
BigHandler (int)
{
  char frame[kHandlerStack];
  for (size_t i = 0; i < sizeof frame; i += 1024)
    static_cast<volatile char *> (frame)[i] = 1;
  static_cast<volatile char *> (frame)[0] = 1;
  asm volatile("" : : "r"(frame) : "memory");
  handler_runs = handler_runs + 1;
  if (frame < main_stack_low || frame >= main_stack_high)
    handler_runs_off_main_stack = handler_runs_off_main_stack + 1;
}

// In a child: the hook expands WORDS to EXPECTED ROUNDS times, with a SIGALRM
// handler that needs just under 1 MB of stack run every 50 us; it must have
// run on the hook's own stack at least once.
void
ExpandUnderBigHandler (const std::vector<std::string> &words,
                       const std::vector<std::string> &expected, int rounds)
{
  pthread_attr_t attr;
  void *low;
  size_t size;
  if (pthread_getattr_np (pthread_self (), &attr) != 0 ||
      pthread_attr_getstack (&attr, &low, &size) != 0)
    _exit (2);
  main_stack_low = static_cast<char *> (low);
  main_stack_high = main_stack_low + size;
  struct sigaction sa;
  memset (&sa, 0, sizeof sa);
  sa.sa_handler = BigHandler;
  sa.sa_flags = SA_RESTART;
  sigaction (SIGALRM, &sa, nullptr);
  struct itimerval every = {{0, 50}, {0, 50}}, off = {{0, 0}, {0, 0}};
  setitimer (ITIMER_REAL, &every, nullptr);
  for (int r = 0; r < rounds; r++) {
    Pipeline p ({words});
    p.Expand ();
    if (Words (p[0]) != expected) {
      setitimer (ITIMER_REAL, &off, nullptr);
      fprintf (stderr, "round %d differs\n", r);
      _exit (1);
    }
  }
  setitimer (ITIMER_REAL, &off, nullptr);
  if (handler_runs_off_main_stack == 0) {
    fprintf (stderr, "the handler never ran on the hook's stack (%d runs)\n",
             static_cast<int> (handler_runs));
    _exit (3);
  }
  _exit (0);
}

// A directory of 3,000 subdirectories, each with a file f.
class WideHook : public Hook {
protected:
  void SetUp () override
  {
    Hook::SetUp ();
#if KOV_TEST_VALGRIND
    // Valgrind delivers signals at points of its own, thousands of times
    // slower: the memory checks of this path are the other deep-word tests'.
    if (RUNNING_ON_VALGRIND)
      GTEST_SKIP () << "under valgrind";
#endif
    tree_.Dir ("wide");
    for (int i = 0; i < 3000; i++) {
      std::string d = "wide/" + std::to_string (100000 + i);
      tree_.Dir (d);
      tree_.File (d + "/f");
    }
  }
};

TEST_F (WideHook, ASignalHandlerHasAMegabyteOfStackDuringDeepWords)
{
  // The first words are bounded just beyond what runs on the caller's stack,
  // where glob's own use comes closest to the bound.
  std::vector<std::string> words{
      Repeat ("*/", 31, "x"), "wide/" + Repeat ("*/", 30, "f"),
      Repeat ("*/", 60, "x"), Repeat ("./", 2000, "wide/*/f"),
      Repeat ("*/", 3, "f"),  "wide/" + Repeat ("*/", 1, "f")};
  std::vector<std::string> expected = GlobOnABigStack (words);
  ASSERT_GT (expected.size (), 6000u);
  EXPECT_EXIT (ExpandUnderBigHandler (words, expected, 5),
               testing::ExitedWithCode (0), "");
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
