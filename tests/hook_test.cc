// The pipeline hook, reached the way a host reaches it: the module is loaded
// with dlopen and the hook called through kov_module.  What it makes of a
// pipeline's words: matches, words kept, copies and pointers, multibyte
// matching, and failures of glob.
//
// This program interposes malloc, free, strdup and glob for the module
// (fault_interposer.h), so a test can make glob fail on a chosen word and
// count the blocks left allocated.
#include <errno.h>
#include <glob.h>
#include <locale.h>
#include <obstack.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hook_fixture.h"

namespace {

// The fixture, its pipelines and the helpers (hook_fixture.h).
using namespace kov_test;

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

// BIG5, a multibyte encoding other than UTF-8, whose characters the C
// library reads for the hook: one of two bytes (A4 40), one whose trail
// byte is a backslash (A4 5C), and one followed by an 'x'.
TEST_F (Hook, MatchesCharactersUnderBig5)
{
  std::string unavailable = kov_test::Big5Unavailable ();
  if (!unavailable.empty ())
    GTEST_SKIP () << unavailable;
  ASSERT_NE (setlocale (LC_ALL, "zh_TW"), nullptr);
  const std::string one = "\xa4\x40", gong = "\xa4\x5c";
  for (const std::string &f : {one, gong, one + "x", std::string ("ab")})
    tree_.File (f);
  const struct {
    std::string word;
    std::vector<std::string> expected; // in any order
  } cases[] = {
      {"??", {"ab", one + "x"}},
      {"?", {one, gong}},
  };
  for (const auto &c : cases) {
    Pipeline p ({{c.word}});
    p.Expand ();
    std::vector<std::string> got = Words (p[0]), expected = c.expected;
    std::sort (got.begin (), got.end ());
    std::sort (expected.begin (), expected.end ());
    EXPECT_EQ (got, expected) << c.word;
  }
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

// The word "/" ends in a slash and names a directory: it is replaced by
// glob's copy of the name, as any word that matches is.
TEST_F (Hook, TheRootIsACopy)
{
  Outcome o = ExpandEchoed ("/");
  EXPECT_EQ (o.words, (std::vector<std::string>{"echo", "/", "x.h"}));
  EXPECT_FALSE (o.same_word);
  EXPECT_EQ (o.report, "");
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

} // namespace
