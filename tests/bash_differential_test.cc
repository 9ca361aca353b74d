// kov-expand against bash over a tree of hostile names: for every pattern
// that bash reads the same way (no braces, tildes or quoting), `kov-expand -0`
// prints exactly what bash prints for the unquoted pattern with its default
// options, under LC_ALL=C and LC_ALL=C.UTF-8.
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classes.h"
#include "test_support.h"

namespace {

using kov_test::TempTree;

// Standard output of PROGRAM with ARGS, run in DIR under LOCALE.
std::string
Output (const std::string &program, const std::vector<std::string> &args,
        const std::string &dir, const char *locale, bool unprivileged)
{
  kov_test::Result r =
      kov_test::RunProgram (program, args, dir, locale, unprivileged);
  EXPECT_EQ (r.status, 0) << program << ": " << r.err;
  return r.out;
}

// The words of kov-expand -0's one command: its output less the count of
// words that comes first.
std::string
Words (const std::string &out)
{
  size_t end = out.find ('\0');
  EXPECT_NE (end, std::string::npos) << "no count of words";
  return end == std::string::npos ? out : out.substr (end + 1);
}

std::string
Printable (const std::string &bytes)
{
  std::string s;
  for (unsigned char c : bytes)
    if (c == 0)
      s += " | ";
    else if (c < 32 || c > 126)
      s += "\\x" + std::string (1, "0123456789abcdef"[c >> 4]) +
           "0123456789abcdef"[c & 15];
    else
      s += static_cast<char> (c);
  return s;
}

class BashDifferential : public testing::Test {
protected:
  void SetUp () override
  {
    if (access ("/bin/bash", X_OK) != 0)
      GTEST_SKIP () << "no bash";
    for (const char *d :
         {"dir", "dir/a", "dir/b", "dir/.hid", "deep", "deep/1", "deep/1/2",
          "deep/1/2/3", "deep/1/2/3/4", "locked", ".dotdir"})
      tree_.Dir (d);
    for (const char *f : {"plain",
                          "sp ace",
                          "new\nline",
                          "tab\tx",
                          ".hidden",
                          "..dots",
                          "-dash",
                          "--double",
                          "[br]acket",
                          "br]",
                          "star*name",
                          "q?mark",
                          "utf-\xc3\xa9t\xc3\xa9",
                          "latin1-\xe9",
                          "UPPER",
                          "lower",
                          "0digit",
                          "_under",
                          "a.b.c",
                          "dir/a/x",
                          "dir/b/x",
                          "dir/b/y",
                          "dir/.hid/x",
                          "deep/1/2/3/4/f",
                          "locked/secret",
                          ".dotdir/in"})
      tree_.File (f);
    ASSERT_EQ (symlink ("loop", (tree_ / "loop").c_str ()), 0);
    ASSERT_EQ (symlink (".", (tree_ / "cycle").c_str ()), 0);
    ASSERT_EQ (symlink ("dir", (tree_ / "link").c_str ()), 0);
    ASSERT_EQ (chmod ((tree_ / "locked").c_str (), 0), 0);
    // Root reads every directory: run both shells as nobody when that is
    // possible, so that "locked" is unreadable to them.  The demo host and
    // its module are copied where nobody reaches them, whatever the
    // checkout's directory (under /root, nobody reaches nothing).
    ASSERT_EQ (chmod (tree_.path ().c_str (), 0755), 0);
    ASSERT_EQ (chmod (tools_.path ().c_str (), 0755), 0);
    char module[PATH_MAX];
    std::string beside = std::string (KOV_EXPAND_PATH);
    beside = beside.substr (0, beside.rfind ('/')) + "/kov-glob.so";
    ASSERT_NE (realpath (beside.c_str (), module), nullptr) << beside;
    ASSERT_TRUE (Copy (KOV_EXPAND_PATH, expand_, 0755));
    ASSERT_TRUE (Copy (module, tools_ / "kov-glob.so", 0644));
    unprivileged_ =
        kov_test::RunProgram (expand_, {"--version"}, tree_.path (), "C", true)
            .status == 0;
  }

  static bool Copy (const std::string &from, const std::string &to, mode_t mode)
  {
    std::ifstream in (from, std::ios::binary);
    std::ofstream out (to, std::ios::binary);
    out << in.rdbuf ();
    out.close ();
    return in && out && chmod (to.c_str (), mode) == 0;
  }

  std::string Ours (const std::string &pattern, const char *locale)
  {
    return Words (Output (expand_, {"-0", "--", pattern}, tree_.path (), locale,
                          unprivileged_));
  }
  std::string Bash (const std::string &pattern, const char *locale)
  {
    return Output ("/bin/bash", {"-c", "printf '%s\\0' " + pattern},
                   tree_.path (), locale, unprivileged_);
  }

  TempTree tree_, tools_;
  std::string expand_ = tools_ / "kov-expand";
  bool unprivileged_ = false;
};

// Patterns that bash reads as the same pattern, unquoted.
const char *const kSamePatterns[] = {
    "*",
    "?",
    "??",
    "*.*",
    "[a-m]*",
    "[!a-m]*",
    "[^a-m]*",
    "[[:upper:]]*",
    "[[:digit:]]*",
    "[[:alpha:]]*",
    "[[:punct:]]*",
    "[[:space:]]*",
    "*[[:space:]]*",
    "[]]*",
    "*]",
    "[[]*",
    "*[*]*",
    "*[?]*",
    "star[*]name",
    "q?mark",
    "-*",
    "*-*",
    ".[!.]*",
    "dir/*",
    "dir/*/x",
    "dir/?/*",
    "dir/.*/x",
    "*/",
    "*/*",
    "*/*/x",
    "deep/*/*/*/*/f",
    "deep/*/*/*/*/*",
    "locked/*",
    "loop/*",
    "cycle/cycle/d*/a",
    "link/*",
    "l*k/a",
    "*\xc3\xa9*",
    "utf-?t?",
    "*\xe9",
    "latin1-?",
    "nomatch*",
    "[z-a]*",
    "dir/*/nomatch",
    "no/such/dir/*",
    "plain",
    "missing",
};

TEST_F (BashDifferential, SamePatternsPrintTheSame)
{
  for (const char *locale : {"C", "C.UTF-8"})
    for (const char *pattern : kSamePatterns) {
      std::string ours = Ours (pattern, locale);
      std::string bash = Bash (pattern, locale);
      EXPECT_EQ (ours, bash) << "pattern " << Printable (pattern) << " under "
                             << locale << "\n  ours: " << Printable (ours)
                             << "\n  bash: " << Printable (bash);
    }
}

// glob(3) with no flags passes over a directory it cannot read, as bash does
// (the shared patterns above include it); checked only where it really is
// unreadable, i.e. not for root.
TEST_F (BashDifferential, UnreadableDirectoryIsPassedOver)
{
  if (!unprivileged_ && geteuid () == 0)
    GTEST_SKIP () << "running as root, and cannot run the shells as nobody";
  const std::string nul (1, '\0');
  EXPECT_EQ (Ours ("locked/*", "C"), "locked/*" + nul);
  EXPECT_EQ (Ours ("*/secret", "C"), "*/secret" + nul);
  EXPECT_EQ (Bash ("*/secret", "C"), "*/secret" + nul);
}

// bash 5.2 skips "." and ".." (its globskipdots option, on by default);
// glob(3) matches them like any other name that begins with a period, and
// they sort first.
TEST_F (BashDifferential, PeriodPatternsAlsoMatchDotAndDotDot)
{
  const std::string nul (1, '\0');
  struct Case {
    const char *pattern;
    std::string extra;
  };
  const Case cases[] = {
      {".*", "." + nul + ".." + nul},
      {"dir/.*", "dir/." + nul + "dir/.." + nul},
      {"..*", ".." + nul},
  };
  for (const char *locale : {"C", "C.UTF-8"})
    for (const Case &c : cases)
      EXPECT_EQ (Ours (c.pattern, locale), c.extra + Bash (c.pattern, locale))
          << c.pattern << " under " << locale;
}

// A word that ends in a slash names directories: for any other file it
// stays as typed, as in bash, whether it is a pattern or not.  For each kind
// of file, a directory of its own holds a one-byte name and a longer one of
// that kind (glob treats "x/" and "xname/" by different paths).
TEST_F (BashDifferential, AWordEndingInASlashNamesDirectoriesOnly)
{
  struct Kind {
    const char *name;
    bool directory;
  };
  const Kind kinds[] = {{"file", false},         {"fifo", false},
                        {"link-to-file", false}, {"dangling", false},
                        {"dir", true},           {"link-to-dir", true}};
  const std::string nul (1, '\0');
  for (const Kind &kind : kinds) {
    std::string dir = std::string ("slash-") + kind.name;
    tree_.Dir (dir);
    tree_.File (dir + "/target");
    tree_.Dir (dir + "/tdir");
    for (const std::string name : {"x", "xname"}) {
      std::string path = tree_ / (dir + "/" + name);
      std::string k = kind.name;
      if (k == "file")
        tree_.File (dir + "/" + name);
      else if (k == "fifo")
        ASSERT_EQ (mkfifo (path.c_str (), 0644), 0);
      else if (k == "link-to-file")
        ASSERT_EQ (symlink ("target", path.c_str ()), 0);
      else if (k == "dangling")
        ASSERT_EQ (symlink ("nowhere", path.c_str ()), 0);
      else if (k == "dir")
        tree_.Dir (dir + "/" + name);
      else
        ASSERT_EQ (symlink ("tdir", path.c_str ()), 0);
    }
    auto ours = [&] (const std::string &word, const char *locale) {
      return Words (Output (expand_, {"-0", "--", word}, tree_ / dir, locale,
                            unprivileged_));
    };
    auto bash = [&] (const std::string &word, const char *locale) {
      return Output ("/bin/bash", {"-c", "printf '%s\\0' " + word}, tree_ / dir,
                     locale, unprivileged_);
    };
    for (const char *locale : {"C", "C.UTF-8"})
      for (const std::string name : {"x", "xname"}) {
        std::string last = name.substr (name.size () - 1);
        const struct {
          std::string stem;
          bool pattern;
        } stems[] = {
            {name, false},
            {"[x]" + name.substr (1), true},
            {name.substr (0, name.size () - 1) + "?", true},
            {"./" + name.substr (0, name.size () - 1) + "[" + last + "]", true},
        };
        for (const auto &stem : stems) {
          std::string one = stem.stem + "/", two = stem.stem + "//";
          std::string where = std::string (kind.name) + ", " + locale + ": ";
          if (!kind.directory) {
            EXPECT_EQ (ours (one, locale), one + nul) << where << one;
            EXPECT_EQ (ours (two, locale), two + nul) << where << two;
            EXPECT_EQ (bash (one, locale), one + nul) << where << one;
            EXPECT_EQ (bash (two, locale), two + nul) << where << two;
            continue;
          }
          EXPECT_EQ (ours (one, locale), bash (one, locale)) << where << one;
          // A run of slashes after a directory comes back as one slash or
          // as the run, as glob gives it (bash keeps a plain word as typed
          // and gives one slash after a pattern): either way one word that
          // names the directory.
          std::string prefix = stem.stem.substr (0, 2) == "./" ? "./" : "";
          const std::string forms[] = {prefix + name + "/" + nul,
                                       prefix + name + "//" + nul};
          for (const std::string &got :
               {ours (two, locale), bash (two, locale)})
            EXPECT_TRUE (got == forms[0] || got == forms[1])
                << where << two << " gave " << Printable (got);
        }
      }
  }
}

// The same through a wildcard directory part: each name the directory part
// gives is filtered on its own, so only those naming directories stay.
TEST_F (BashDifferential, AWildcardDirectoryPartEndingInASlashKeepsDirectories)
{
  for (const char *d : {"a", "b", "c", "e"})
    tree_.Dir (d);
  tree_.Dir ("a/x");
  tree_.File ("b/x");
  ASSERT_EQ (symlink ("../a/x", (tree_ / "c/x").c_str ()), 0);
  ASSERT_EQ (symlink ("../b/x", (tree_ / "e/x").c_str ()), 0);
  const std::string nul (1, '\0');
  for (const char *locale : {"C", "C.UTF-8"})
    for (const std::string word : {"*/x/", "?/x/", "[a-e]/x/", "[!b]/x/"}) {
      std::string ours = Words (Output (expand_, {"-0", "--", word},
                                        tree_.path (), locale, unprivileged_));
      EXPECT_EQ (ours, "a/x/" + nul + "c/x/" + nul) << word << " in " << locale;
      EXPECT_EQ (ours, Output ("/bin/bash", {"-c", "printf '%s\\0' " + word},
                               tree_.path (), locale, unprivileged_))
          << word << " in " << locale;
    }
}

// Under UTF-8 locales, in a tree of their own: the hook matches characters
// as bash does, though the C library's matcher also takes bytes; the C
// library's sort of names that collate equal differs from bash's.
TEST (BashUtf8Differences, MatcherAndSortOfOddNames)
{
  if (access ("/bin/bash", X_OK) != 0)
    GTEST_SKIP () << "no bash";
  TempTree tree;
  for (const char *f : {"\xc3\xa9", "ab", "\x80", "\xe9", "\xff"})
    tree.File (f);
  auto ours = [&] (const char *pattern, const char *locale) {
    return Words (Output (KOV_EXPAND_PATH, {"-0", "--", pattern}, tree.path (),
                          locale, false));
  };
  auto bash = [&] (const char *pattern, const char *locale) {
    return Output ("/bin/bash",
                   {"-c", std::string ("printf '%s\\0' ") + pattern},
                   tree.path (), locale, false);
  };
  const std::string nul (1, '\0');
  // `??` does not match the one-character name "é" (two bytes).
  EXPECT_EQ (ours ("??", "C.UTF-8"), "ab" + nul);
  EXPECT_EQ (bash ("??", "C.UTF-8"), "ab" + nul);

  // Names of invalid bytes alone collate as equal under en_US.UTF-8: bash
  // orders them by their bytes, the C library's sort leaves them in
  // whatever order it ends with.
  if (setlocale (LC_ALL, "en_US.UTF-8") == nullptr)
    GTEST_SKIP () << "the en_US.UTF-8 locale is not installed";
  setlocale (LC_ALL, "C");
  std::vector<std::string> o =
      differential::SplitAtNul (ours ("?", "en_US.UTF-8"));
  std::vector<std::string> b =
      differential::SplitAtNul (bash ("?", "en_US.UTF-8"));
  EXPECT_EQ (std::vector<std::string> (b.begin (), b.begin () + 3),
             (std::vector<std::string>{"\x80", "\xe9", "\xff"}));
  std::sort (o.begin (), o.end ());
  std::sort (b.begin (), b.end ());
  EXPECT_EQ (o, b) << "the same names, whatever their order";
}

} // namespace
