// The demo host end to end: it is run as a program, over a fixture tree.

#include <fstream>
#include <string>
#include <vector>

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using kov_test::Result;
using kov_test::RunProgram;
using kov_test::TempTree;

// Every pattern and | in ARGS is left for the program itself to interpret, and relative patterns
// are matched in DIR. The default C locale fixes the order of the expected names.
Result
Expand (const std::vector<std::string> &args, const std::string &dir,
        const char *locale = "C")
{
  return RunProgram (KOV_EXPAND_PATH, args, dir, locale);
}

class KovExpand : public testing::Test {
protected:
  void SetUp () override
  {
    // B.c tells one collation from another, .dot.c must stay out of what *.c and ?.c match, and
    // -rf is a match that looks like an option.
    for (const char *f : {"a.c", "b.c", "B.c", ".dot.c", "-rf"})
      tree_.File (f);
  }
  TempTree tree_;
};

TEST_F (KovExpand, PrintsEachCommandOnALine)
{
  // The pattern without a match stays as a word, and is quoted in the output because a shell would
  // expand its star.
  Result r =
      Expand ({"ls", "*.c", "|", "wc", "no*match", "|", "x"}, tree_.path ());
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "ls B.c a.c b.c\nwc 'no*match'\nx\n");
  EXPECT_EQ (r.err, "");
}

// Each command is its count of words, then the words, each ended by a NUL:
// no word, not even a file named |, nor an empty one, can be taken for the
// end of a command.
TEST_F (KovExpand, NulSeparatedOutput)
{
  tree_.File ("|");
  // The last | opens a command that gets no words, so the whole run is refused.
  Result r = Expand ({"-0", "[ab].c", "|", "", "|", "[|]", "|"}, tree_.path ());
  EXPECT_EQ (r.status, 2) << "a | at the end is a usage error";
  r = Expand ({"-0", "[ab].c", "|", "", "[|]", "|", "x"}, tree_.path ());
  EXPECT_EQ (r.status, 0) << r.err;
  // The length is given because the text holds NULs: 10 bytes for the first command, 5 for the
  // second, whose first word is empty, and 4 for the third.
  EXPECT_EQ (r.out, std::string ("2\0a.c\0b.c\0"
                                 "2\0\0|\0"
                                 "1\0x\0",
                                 19));
}

TEST_F (KovExpand, DoubleDashEndsTheOptions)
{
  // After --, -r? is a pattern that finds -rf, and -0 is a plain word, so the output stays a
  // quoted line.
  Result r = Expand ({"--", "-r?", "-0"}, tree_.path ());
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "-rf -0\n");
}

TEST_F (KovExpand, QuotedOutputReadsBackAsTheSameWords)
{
  for (const char *f :
       {"it's", "a b", "new\nline", "tab\there", "$HOME", "~tilde", "x=y",
        "back\\slash", "\"q\"", "star*", "caf\xc3\xa9", "bad\xff", ";|&<>()"})
    tree_.File (f);
  Result plain = Expand ({"*"}, tree_.path ());
  Result nul = Expand ({"-0", "*"}, tree_.path ());
  ASSERT_EQ (plain.status, 0) << plain.err;
  ASSERT_EQ (nul.status, 0) << nul.err;
  // The line, read back by a POSIX shell, gives the count and the
  // NUL-separated words.
  std::string line = plain.out.substr (0, plain.out.size () - 1);
  // The -- keeps the shell from taking -rf as options to set. printf reuses its format for each
  // argument, so the count and then each word come out ended by a NUL, just as -0 prints a single
  // command.
  Result shell = RunProgram (
      "/bin/sh", {"-c", "set -- " + line + "; printf '%s\\0' $# \"$@\""},
      tree_.path ());
  EXPECT_EQ (shell.status, 0) << shell.err;
  EXPECT_EQ (shell.out, nul.out);
  EXPECT_NE (nul.out.find (std::string ("new\nline\0", 9)), std::string::npos);
}

// A word that is a reserved word is quoted too: where a command begins, a
// shell would read it as syntax.  Each file here is a command printing its
// name, run by the line read back.
TEST_F (KovExpand, QuotesReservedWords)
{
  for (const char *shell : {"/bin/sh", "/bin/bash"}) {
    if (access (shell, X_OK) != 0)
      continue;
    for (const char *word : {"done", "do", "if", "then", "esac", "in", "while",
                             "until", "function", "time", "select"}) {
      std::string path = tree_ / word;
      std::ofstream (path) << "#!/bin/sh\necho ran $0\n";
      chmod (path.c_str (), 0755);
      Result line = Expand ({std::string (word) + "*"}, tree_.path ());
      ASSERT_EQ (line.status, 0) << line.err;
      Result run = RunProgram (shell, {"-c", "PATH=.:$PATH; " + line.out},
                               tree_.path ());
      EXPECT_EQ (run.out, "ran ./" + std::string (word) + "\n")
          << shell << " read " << line.out << run.err;
      unlink (path.c_str ());
    }
  }
}

TEST_F (KovExpand, FollowsTheLocalesCollation)
{
  Result c = Expand ({"?.c"}, tree_.path (), "C");
  EXPECT_EQ (c.out, "B.c a.c b.c\n");
  // This call only probes for the locale, but it changes the whole test process, hence the reset
  // to C below.
  if (setlocale (LC_ALL, "en_US.UTF-8") == nullptr)
    GTEST_SKIP () << "en_US.UTF-8 is not installed";
  setlocale (LC_ALL, "C");
  Result en = Expand ({"?.c"}, tree_.path (), "en_US.UTF-8");
  EXPECT_EQ (en.out, "a.c b.c B.c\n");
}

TEST (KovExpandErrors, ModuleProblemsAreReported)
{
  Result missing = Expand ({"--module", "/nonexistent/kov.so", "x"}, "/");
  EXPECT_EQ (missing.status, 1);
  EXPECT_NE (missing.err.find ("kov-expand: cannot load the module: "
                               "/nonexistent/kov.so"),
             std::string::npos)
      << missing.err;
  EXPECT_EQ (missing.out, "");

  // This library can be loaded but has no kov_module symbol, so the run gets past loading and
  // fails at the lookup.
  Result not_ours = Expand ({"--module", "libm.so.6", "x"}, "/");
  EXPECT_EQ (not_ours.status, 1);
  EXPECT_EQ (
      not_ours.err,
      "kov-expand: libm.so.6 is not a kov module: it lacks kov_module\n");
}

TEST (KovExpandErrors, Usage)
{
  Result help = Expand ({"--help"}, "/");
  EXPECT_EQ (help.status, 0);
  // Searching backwards from position 0 can match only at the very start, so more help text may
  // follow.
  EXPECT_EQ (help.out.rfind ("Usage: kov-expand [--module PATH] [-0] [--] "
                             "WORD...\n",
                             0),
             0u);
  Result unknown = Expand ({"-x"}, "/");
  EXPECT_EQ (unknown.status, 2);
  EXPECT_EQ (unknown.err, "kov-expand: unknown option -x; see --help\n");
  Result no_path = Expand ({"--module"}, "/");
  EXPECT_EQ (no_path.status, 2);
  // No pipeline to expand, or a command in it without words.
  const struct {
    std::vector<std::string> args;
    const char *err;
  } empty[] = {
      {{}, "kov-expand: no words to expand; see --help\n"},
      {{"-0", "--"}, "kov-expand: no words to expand; see --help\n"},
      {{"|"},
       "kov-expand: a command without words in the pipeline; see "
       "--help\n"},
      {{"ls", "|"},
       "kov-expand: a command without words in the pipeline; "
       "see --help\n"},
      {{"ls", "|", "|", "wc"},
       "kov-expand: a command without words in the "
       "pipeline; see --help\n"},
  };
  for (const auto &c : empty) {
    Result r = Expand (c.args, "/");
    EXPECT_EQ (r.status, 2) << c.args.size ();
    EXPECT_EQ (r.err, c.err);
    // Even for ls followed by |, the valid first command must not be printed.
    EXPECT_EQ (r.out, "");
  }
}

} // namespace
