// The example shell against bash without a terminal: generated scripts of
// jobs, kill, wait, redirections, pipelines, exit statuses, exec errors and
// syntax errors, each run by kov-shell from a file and from a pipe and by
// bash from a file, in directories alike.  Standard output and the exit
// status must be the same; standard error too, once the differences that
// are known and meant are rewritten by the rules below.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 warns of uninitialised std::function members inside <regex>'s own
// code when it is built with the sanitizers: a known false positive.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "generator.h"
#include "scripts.h"
#include "test_support.h"

namespace {

using differential::MakeScript;
using differential::Random;
using kov_test::TempTree;

// Linux's generic signal numbers, which the build machine's bash uses: a
// target that numbers its signals otherwise (MIPS) under an emulator
// reports 128 plus its own number for the same signal.
const char *
GenericSignalName (int sig)
{
  static const char *const names[] = {
      nullptr,  "HUP",  "INT",    "QUIT", "ILL",   "TRAP", "ABRT", "BUS",
      "FPE",    "KILL", "USR1",   "SEGV", "USR2",  "PIPE", "ALRM", "TERM",
      "STKFLT", "CHLD", "CONT",   "STOP", "TSTP",  "TTIN", "TTOU", "URG",
      "XCPU",   "XFSZ", "VTALRM", "PROF", "WINCH", "IO",   "PWR",  "SYS"};
  return sig > 0 && sig < 32 ? names[sig] : nullptr;
}

// Whether kov-shell's exit status SHELL is bash's BASH.  Under an emulator
// whose signals are numbered otherwise than the build machine's, a status
// of 128 plus a signal is the same when it names the same signal (the
// rule "signal-numbers", counted in USED).
bool
SameStatus (int bash, int shell, std::vector<std::string> *used)
{
  if (bash == shell)
    return true;
  const bool emulated = getenv ("KOV_TEST_EMULATOR") != nullptr;
  if (!emulated || SIGUSR2 == 12 || bash <= 128 || shell <= 128)
    return false;
  const char *generic = GenericSignalName (bash - 128);
  const char *own = sigabbrev_np (shell - 128);
  if (generic == nullptr || own == nullptr || strcmp (generic, own) != 0)
    return false;
  used->push_back ("signal-numbers");
  return true;
}

// The run's seed and size; a longer run by hand sets KOV_SHELL_SEED and
// KOV_SHELL_SCRIPTS (scripts per shard).
const size_t kShards = 8;

size_t
FromEnvironment (const char *name, size_t otherwise)
{
  const char *value = getenv (name);
  return value != nullptr ? std::stoul (value) : otherwise;
}

// What a rule makes of a line of standard error, or false when it does not
// apply.
struct Rule {
  const char *name;
  std::regex pattern;
  const char *replacement;
};

// The differences meant: bash's messages say where the script is, and its
// syntax errors and usage lines are worded otherwise.
const std::vector<Rule> &
Rules ()
{
  static const std::vector<Rule> rules = {
      // In a script bash reports a background job that a signal but INT
      // and TERM ended, when it notices; kov-shell, as POSIX has it, says
      // nothing of a background job without job control.  The scripts'
      // lasting background job is sleep 5, run nowhere else.
      {"bash-reports-background-jobs",
       std::regex (
           "^(?:/bin/)?bash: line [0-9]+: +[0-9]+ "
           "[A-Za-z][A-Za-z0-9 ]*?[a-z0-9]  +sleep 5(  \\(wd: .*\\))?$"),
       ""},
      // A pipeline whose processes ended differently is given a line each,
      // the first with the line number; kov-shell tells the last one's
      // signal.
      {"bash-reports-each-process",
       std::regex ("^(?:/bin/)?bash: line [0-9]+: +[0-9]+ (?:Exit [0-9]+|Done)"
                   "  +[^ |].*$"),
       ""},
      {"bash-reports-each-process",
       std::regex ("^ +[0-9]+ ([A-Za-z][A-Za-z0-9 ]*?[a-z0-9])  +\\| .*$"),
       "$1"},
      // bash names a foreground job a signal ended (but TERM) by its pid and
      // line: "bash: line 3:  123 Killed                  sleep 5"; kov-shell
      // gives the signal's description alone.
      {"bash-names-the-ended-job",
       std::regex ("^(?:/bin/)?bash: line [0-9]+: +[0-9]+ "
                   "([A-Za-z][A-Za-z0-9 ]*?[a-z0-9])  +[^ |].*$"),
       "$1"},
      {"bash-says-the-line", std::regex ("^(/bin/)?bash: line [0-9]+: "),
       "kov-shell: "},
      {"syntax-error-wording",
       std::regex ("^kov-shell: (syntax error.*|`.*')$"), "syntax error"},
      {"kill-usage-wording", std::regex ("^(kov-shell: )?kill: usage: .*$"),
       "kill usage"},
      {"kill-signal-wording",
       std::regex ("^kov-shell: kill: -?(NOSUCH): (no such signal|invalid "
                   "signal [a-z]+)$"),
       "kill: $1: bad signal"},
  };
  return rules;
}

// ERR with every rule applied to each line, the names of the rules that
// changed something added to USED.  Repeated lines of one rule collapse:
// bash gives a syntax error two lines, kov-shell one.
std::string
Normalized (const std::string &err, std::vector<std::string> *used)
{
  std::string out, previous;
  size_t start = 0;
  while (start < err.size ()) {
    size_t end = err.find ('\n', start);
    if (end == std::string::npos)
      end = err.size ();
    std::string l = err.substr (start, end - start);
    start = end + 1;
    for (const Rule &rule : Rules ()) {
      std::string changed =
          std::regex_replace (l, rule.pattern, rule.replacement);
      if (changed != l) {
        used->push_back (rule.name);
        l = changed;
      }
    }
    if (l.empty () || (l == "syntax error" && previous == l))
      continue;
    out += l + "\n";
    previous = l;
  }
  return out;
}

// A directory like every other the scripts run in.
std::string
MakeDirectory (const TempTree &root, const std::string &name)
{
  std::string dir = root / name;
  mkdir (dir.c_str (), 0755);
  mkdir ((dir + "/sub").c_str (), 0755);
  for (const char *f : {"notexec", "one.t", "two.t", "sub/x"})
    close (open ((dir + "/" + f).c_str (), O_WRONLY | O_CREAT, 0644));
  return dir;
}

class ShellDifferential : public testing::TestWithParam<size_t> {};

TEST_P (ShellDifferential, ScriptsRunAsUnderBash)
{
  if (access ("/bin/bash", X_OK) != 0)
    GTEST_SKIP () << "no bash";
  std::map<std::string, long> counts;
  size_t lines = 0;
  const uint64_t seed = FromEnvironment ("KOV_SHELL_SEED", 1);
  const size_t scripts = FromEnvironment ("KOV_SHELL_SCRIPTS", 90);
  for (size_t i = 0; i < scripts; i++) {
    size_t k = GetParam () + i * kShards;
    Random r (seed, k);
    std::string script = MakeScript (r);
    lines +=
        static_cast<size_t> (std::count (script.begin (), script.end (), '\n'));
    TempTree root;
    std::ofstream (root / "script") << script;
    // The same directory name in each run: a script may print it.
    struct Run {
      const char *who, *how;
    } runs[] = {
        {"bash", "exec /bin/bash < \"$1\""},
        {"kov-shell from a file", "exec \"$0\" < \"$1\""},
        {"kov-shell from a pipe", "cat \"$1\" | \"$0\""},
    };
    kov_test::Result results[3];
    for (size_t w = 0; w < 3; w++) {
      TempTree home;
      std::string dir = MakeDirectory (home, "w");
      results[w] = kov_test::RunProgram (
          "/bin/sh", {"-c", runs[w].how, KOV_SHELL_PATH, root / "script"}, dir);
    }
    std::vector<std::string> used;
    std::string expected = Normalized (results[0].err, &used);
    for (size_t w = 1; w < 3; w++) {
      std::string err = Normalized (results[w].err, &used);
      bool same = results[w].out == results[0].out &&
                  SameStatus (results[0].status, results[w].status, &used) &&
                  err == expected;
      counts[same ? "same" : "unexplained"]++;
      EXPECT_TRUE (same) << runs[w].who << ", seed " << seed << ", script " << k
                         << ":\n"
                         << script << "-- bash: status " << results[0].status
                         << "\n"
                         << results[0].out << "-- bash's errors:\n"
                         << results[0].err << "-- " << runs[w].who
                         << ": status " << results[w].status << "\n"
                         << results[w].out << "-- its errors:\n"
                         << results[w].err << "-- the two, as the rules "
                         << "leave them:\n"
                         << expected << "--\n"
                         << err;
    }
    for (const std::string &rule : used)
      counts[rule]++;
  }
  std::string summary = std::to_string (lines) + " lines;";
  for (const auto &[c, n] : counts)
    summary += " " + c + " " + std::to_string (n) + ";";
  RecordProperty ("classes", summary);
  std::cout << summary << "\n";
}

INSTANTIATE_TEST_SUITE_P (Shards, ShellDifferential,
                          testing::Range<size_t> (0, kShards));

} // namespace
