// The hook on words deep enough to exhaust a stack: what glob gives them on
// a big stack, the limits that decide where a word is globbed (computed
// from the bound, glob_stack::need, and tried on both sides), the stack
// mapped for deep words and its failures, and the host's signal handlers
// running on it.
//
// Run against the module as built and against the one that switches stacks
// through the C library's contexts (KOV_TEST_MODULE).
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define KOV_TEST_VALGRIND 1
#endif

#include "bounded_glob.h"
#include <gtest/gtest.h>

#include "hook_fixture.h"

namespace {

// The fixture, its pipelines and the helpers (hook_fixture.h).
using namespace kov_test;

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

// The last N in [LOW, HIGH) for which WITHIN (N) holds, WITHIN holding at
// LOW and failing at HIGH, and holding for no N after one it fails for.
template <typename Within>
size_t
LastWithin (size_t low, size_t high, Within within)
{
  EXPECT_TRUE (within (low));
  EXPECT_FALSE (within (high));
  while (high - low > 1) {
    size_t mid = low + (high - low) / 2;
    (within (mid) ? low : high) = mid;
  }
  return low;
}

// The edges of the bound, glob_stack::need, which grows with a word's
// slashes and bytes: the most bytes a word of SLASHES slashes may have, and
// the most slashes a word of BYTES bytes, with its bound within LIMIT.
size_t
MostBytesWithin (size_t slashes, size_t limit)
{
  return LastWithin (slashes + 1, size_t{1} << 24, [=] (size_t bytes) {
    return glob_stack::need (slashes, bytes) <= limit;
  });
}

size_t
MostSlashesWithin (size_t bytes, size_t limit)
{
  return LastWithin (0, bytes - 1, [=] (size_t slashes) {
    return glob_stack::need (slashes, bytes) <= limit;
  });
}

// A word of SLASHES slashes and BYTES bytes, and the same with one more
// slash or byte: the last word within a limit and the first beyond it.
struct Edge {
  size_t slashes, bytes;
  bool one_more_slash;
};

std::string
Where (size_t slashes, size_t bytes)
{
  return std::to_string (slashes) + " slashes, " + std::to_string (bytes) +
         " bytes";
}

// Edges of the largest stack mapped for glob (own_stack_limit): for words
// that copy less than the stack allocations' cutoff at each level, and for
// words that copy the cutoff (level_allocations) and more, where only the
// slashes count.
std::vector<Edge>
EdgesOfTheLargestStack ()
{
  const size_t limit = glob_stack::own_stack_limit;
  std::vector<Edge> edges;
  for (size_t slashes : {4095, 6143})
    edges.push_back ({slashes, MostBytesWithin (slashes, limit), false});
  for (size_t bytes : {glob_stack::level_allocations + 59,
                       glob_stack::level_allocations + 464})
    edges.push_back ({MostSlashesWithin (bytes, limit), bytes, true});
  return edges;
}

TEST_F (Hook, TheLargestStackHoldsWordsUpToItsBound)
{
  for (const Edge &e : EdgesOfTheLargestStack ()) {
    ASSERT_LT (e.bytes, glob_stack::level_allocations + 1000)
        << "edges within what the tests can expand";
    for (bool fits : {true, false}) {
      size_t slashes = e.slashes + (!fits && e.one_more_slash);
      size_t bytes = e.bytes + (!fits && !e.one_more_slash);
      std::string word = SlashesThenStars (slashes, bytes);
      Outcome o = ExpandEchoed (word);
      EXPECT_EQ (o.words, (std::vector<std::string>{"echo", word, "x.h"}))
          << Where (slashes, bytes);
      EXPECT_TRUE (o.same_word) << Where (slashes, bytes);
      EXPECT_EQ (o.report, fits ? "" : kTooDeep) << Where (slashes, bytes);
      if (fits) {
        EXPECT_EQ (GlobOnABigStack ({word}), std::vector<std::string>{word})
            << "glob itself matches nothing either";
      }
    }
  }
}

// Up to caller_stack_limit glob runs on the caller's stack.  With the
// mapping of a stack failing, a word within it still expands and one
// beyond it is an allocation failure; a word without a slash is always
// within it.
TEST_F (Hook, TheCallerStackLimitDecidesWhatIsMapped)
{
  const size_t limit = glob_stack::caller_stack_limit;
  std::vector<Edge> edges;
  for (size_t slashes : {1, 2, 15, 22})
    edges.push_back ({slashes, MostBytesWithin (slashes, limit), false});
  edges.push_back ({MostSlashesWithin (4096, limit), 4096, true});
  for (const Edge &e : edges)
    for (bool within : {true, false}) {
      size_t slashes = e.slashes + (!within && e.one_more_slash);
      size_t bytes = e.bytes + (!within && !e.one_more_slash);
      std::string word = SlashesThenStars (slashes, bytes);
      fault::mmap_fails = true;
      Outcome o = ExpandEchoed (word);
      fault::mmap_fails = false;
      EXPECT_EQ (o.words, (std::vector<std::string>{"echo", word, "x.h"}))
          << Where (slashes, bytes);
      EXPECT_EQ (o.same_vector, !within) << Where (slashes, bytes);
      EXPECT_EQ (o.report, within ? "" : kNoMemory) << Where (slashes, bytes);
    }
  fault::mmap_fails = true;
  Outcome o = ExpandEchoed (std::string (300000, 'b'));
  fault::mmap_fails = false;
  EXPECT_FALSE (o.same_vector);
  EXPECT_EQ (o.report, "");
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

// No name of PATH_MAX bytes or more matches a component: a word too deep
// for any stack whose one component has PATH_MAX fewest bytes is kept
// silently, and one whose component is a byte shorter is reported, as the
// hook cannot show that it matches nothing.
TEST_F (Hook, AComponentOfPathMaxBytesMatchesNothingHoweverDeep)
{
  static_assert (PATH_MAX == 4096, "the words below are worked out for it");
  for (size_t fewest : {size_t{4096}, size_t{4095}}) {
    Outcome o = ExpandEchoed (Repeat ("/", 20000) + std::string (fewest, 'a'));
    EXPECT_TRUE (o.same_word) << fewest;
    EXPECT_EQ (o.report, fewest == 4096 ? "" : kTooDeep) << fewest;
  }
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
  // Shortened to end in two slashes, the word is one of 4,095 slashes at
  // the largest stack's edge, or a byte beyond it.
  const std::string run (20000, '/');
  size_t edge = MostBytesWithin (4095, glob_stack::own_stack_limit) - 2;
  std::string fits = SlashesThenStars (4093, edge) + run;
  std::string beyond = SlashesThenStars (4093, edge + 1) + run;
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
// a guard.
TEST_F (MappingHook, TheStackHoldsTheBoundAndAMebibyteBeyondIt)
{
  const size_t page = static_cast<size_t> (sysconf (_SC_PAGESIZE));
  // 40 levels, then a last component of stars that gives the word BYTES
  // bytes, and its bound.
  auto forty_levels = [] (size_t bytes) {
    return Repeat ("*/", 40, std::string (bytes - 80, '*'));
  };
  auto bound = [] (size_t bytes) { return glob_stack::need (40, bytes); };
  // At the page edges: the shortest such words whose bounds end one byte
  // past a page and exactly on a page's end.
  size_t past_a_page = 81, on_a_page = 81;
  while (bound (past_a_page) % page != 1)
    past_a_page++;
  while (bound (on_a_page) % page != 0)
    on_a_page++;
  struct Case {
    std::string word;
    size_t bound;
  };
  std::vector<Case> cases;
  for (size_t levels : {40, 400}) {
    std::string word = Repeat ("*/", levels, "x");
    cases.push_back ({word, glob_stack::need (levels, word.size ())});
  }
  // Words longer than the stack allocations' cutoff, and one of exactly
  // the cutoff, where the copy stops growing.
  for (size_t bytes :
       {size_t{70080}, glob_stack::level_allocations, past_a_page, on_a_page})
    cases.push_back ({forty_levels (bytes), bound (bytes)});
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

} // namespace
