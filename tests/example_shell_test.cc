// The example shell end to end, typed at on a real pseudo-terminal: its
// globbing against bash's, its terminal and job control, its pipelines, and
// (under valgrind) its memory.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classes.h"
#include "generator.h"
#include "scripts.h"
#include "test_support.h"

namespace {

using kov_test::TempTree;

const std::string kPrompt = "kov$ ";

// A program run on a new pseudo-terminal, its controlling terminal.
class PtySession {
public:
  PtySession (const std::vector<std::string> &argv, const std::string &dir,
              const char *locale = "C")
  {
    pid_ = forkpty (&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      std::vector<char *> args;
      for (const std::string &a : argv)
        args.push_back (const_cast<char *> (a.c_str ()));
      args.push_back (nullptr);
      setenv ("LC_ALL", locale, 1);
      if (chdir (dir.c_str ()) == 0)
        execv (args[0], args.data ());
      _exit (127);
    }
    EXPECT_GT (pid_, 0);
  }
  ~PtySession ()
  {
    if (pid_ > 0 && !exited_) {
      kill (pid_, SIGKILL);
      waitpid (pid_, nullptr, 0);
    }
    if (master_ >= 0)
      close (master_);
  }

  // Types TEXT at the terminal.
  void Type (const std::string &text)
  {
    ASSERT_EQ (write (master_, text.data (), text.size ()),
               static_cast<ssize_t> (text.size ()));
  }

  // What the terminal shows until it has shown UNTIL (included), with the
  // carriage returns of its line endings taken out; less if SECONDS pass.
  std::string ReadUntil (const std::string &until, int seconds)
  {
    struct timespec start;
    clock_gettime (CLOCK_MONOTONIC, &start);
    while (seen_.find (until) == std::string::npos) {
      struct timespec now;
      clock_gettime (CLOCK_MONOTONIC, &now);
      long left = seconds * 1000L - ((now.tv_sec - start.tv_sec) * 1000L +
                                     (now.tv_nsec - start.tv_nsec) / 1000000);
      struct pollfd p = {master_, POLLIN, 0};
      if (left <= 0 || poll (&p, 1, static_cast<int> (left)) <= 0)
        break;
      char buf[4096];
      ssize_t n = read (master_, buf, sizeof buf);
      if (n <= 0)
        break;
      for (ssize_t i = 0; i < n; i++)
        if (buf[i] != '\r')
          seen_ += buf[i];
    }
    size_t end = seen_.find (until);
    end = end == std::string::npos ? seen_.size () : end + until.size ();
    std::string text = seen_.substr (0, end);
    seen_.erase (0, end);
    return text;
  }

  // Types LINE and a newline, and returns what the command printed before
  // the next prompt: the terminal's echo of the line is left out.
  std::string Run (const std::string &line, int seconds = 10)
  {
    Type (line + "\n");
    std::string text = ReadUntil (kPrompt, seconds);
    EXPECT_EQ (text.substr (0, line.size () + 1), line + "\n")
        << "no echo of " << line;
    EXPECT_GE (text.size (), line.size () + 1 + kPrompt.size ())
        << "no prompt after " << line << ": " << text;
    if (text.size () < line.size () + 1 + kPrompt.size ())
      return text;
    return text.substr (line.size () + 1,
                        text.size () - line.size () - 1 - kPrompt.size ());
  }

  // Types LINE, a job that prints "started" and goes on, and whether it
  // printed that within SECONDS: from then on it has the terminal.
  testing::AssertionResult StartJob (const std::string &line, int seconds)
  {
    Type (line + "\n");
    std::string text = ReadUntil ("started\n", seconds);
    if (text.find ("started\n") != std::string::npos)
      return testing::AssertionSuccess ();
    return testing::AssertionFailure () << line << " printed " << text;
  }

  // The exit status of the program, once it has exited within SECONDS; -1
  // when it did not exit normally in time.
  int WaitForExit (int seconds)
  {
    int status = WaitForStatus (seconds);
    return status >= 0 && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
  }

  // The program's wait status once it has ended within SECONDS, or -1.
  int WaitForStatus (int seconds)
  {
    for (int i = 0; i < seconds * 10; i++) {
      int status;
      if (waitpid (pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return status;
      }
      if (master_ >= 0)
        ReadUntil ("\x01", 0); // drain
      usleep (100000);
    }
    return -1;
  }

  // Closes the terminal's master side: the terminal hangs up.
  void HangUp ()
  {
    close (master_);
    master_ = -1;
  }

  // Waits up to SECONDS for the program to sleep in sigsuspend, as the
  // shell does while it waits for a job: whether it got there.
  bool WaitsForASignal (int seconds)
  {
    for (int i = 0; i < seconds * 100; i++) {
      std::ifstream in ("/proc/" + std::to_string (pid_) + "/wchan");
      std::string wchan;
      in >> wchan;
      if (wchan.find ("sigsuspend") != std::string::npos)
        return true;
      usleep (10000);
    }
    return false;
  }

  // Ends the input (^D at the start of a line) and returns the exit
  // status, or -1 when the program did not exit normally in time.
  int EndOfInput (int seconds)
  {
    Type ("\x04");
    for (int i = 0; i < seconds * 10; i++) {
      int status;
      if (waitpid (pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
      }
      ReadUntil ("\x01", 0); // drain
      usleep (100000);
    }
    return -1;
  }

  pid_t pid () const
  {
    return pid_;
  }

private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string seen_;
};

// A tree of names for the patterns, the shell started in it.
class ExampleShell : public testing::Test {
protected:
  void SetUp () override
  {
    for (const char *f : {"a.c", "b.c", "B.c", ".hidden", "x*y", "sp ace.c"})
      tree_.File (f);
    tree_.Dir ("sub");
    tree_.File ("sub/one.c");
  }
  void Start (const std::vector<std::string> &prefix = {},
              const char *locale = "C")
  {
    std::vector<std::string> argv = prefix;
    argv.push_back (KOV_SHELL_PATH);
    shell_.reset (new PtySession (argv, tree_.path (), locale));
    std::string banner = shell_->ReadUntil (kPrompt, prefix.empty () ? 10 : 60);
    ASSERT_NE (banner.find (kPrompt), std::string::npos) << banner;
  }
  // The shell prints each word PATTERN gives as bash prints it.
  void ExpectLikeBash (const char *pattern, const char *locale = "C")
  {
    std::string command = std::string ("printf '[%s]\\n' ") + pattern;
    kov_test::Result bash = kov_test::RunProgram ("/bin/bash", {"-c", command},
                                                  tree_.path (), locale);
    EXPECT_EQ (shell_->Run (command), bash.out) << pattern << " in " << locale;
  }
  TempTree tree_;
  std::unique_ptr<PtySession> shell_;
};

TEST_F (ExampleShell, GlobsLikeBash)
{
  if (access ("/bin/bash", X_OK) != 0)
    GTEST_SKIP () << "no bash";
  Start ();
  const char *const patterns[] = {
      "*",           "*.c", "'*.c'",  "\"*\".c", "\\*.c", "no\\*match",
      "no*match",    ".h*", "[ab].c", "'[a]'.c", "*'*'*", "sub/*",
      "\"sp ace\"*", "?.c", "x\\*y",  "'sub'/*", "\"\"",  "a\\.c",
  };
  for (const char *pattern : patterns)
    ExpectLikeBash (pattern);
  EXPECT_EQ (shell_->EndOfInput (10), 0);
}

// Every quoted character is itself, inside a bracket expression too: a
// quoted - makes no range, a quoted ! or ^ no negation, a quoted ] no end.
TEST_F (ExampleShell, QuotedCharactersStayLiteralInBrackets)
{
  if (access ("/bin/bash", X_OK) != 0)
    GTEST_SKIP () << "no bash";
  for (const char *f : {"qa", "qb", "qc", "q-", "q!", "qx", "q^", "q]", "q\\"})
    tree_.File (f);
  Start ();
  const char *const patterns[] = {
      "q[a'-'c]", "q['!'x]",   "q['^'x]",  "q[a\"-\"c]",      "q[a\\-c]",
      "q[\\!x]",  "q['a-c']",  "q[!'a']",  "'q['a-c]",        "q[']'a]",
      "q[a-c]",   "q[!a-c]",   "q\\\\",    "q'\\'",           "q[\\\\]",
      "'q'?",     "\"q[\"ab]", "q[a'b'c]", "q[[:alpha:]'-']",
  };
  for (const char *pattern : patterns)
    ExpectLikeBash (pattern);
  EXPECT_EQ (shell_->EndOfInput (10), 0);
}

// Each error says what went wrong, as other shells say it.
TEST_F (ExampleShell, ErrorsSayWhatWentWrong)
{
  tree_.File ("notexec");
  Start ();
  const struct {
    const char *line, *expected;
  } cases[] = {
      {"nosuchcmd", "kov-shell: nosuchcmd: command not found\n"},
      {"./nothere", "kov-shell: ./nothere: No such file or directory\n"},
      {"./notexec", "kov-shell: ./notexec: Permission denied\n"},
      {"echo 'abc", "kov-shell: syntax error: unterminated quote\n"},
      {"echo \"abc", "kov-shell: syntax error: unterminated quote\n"},
      {"echo a | | wc", "kov-shell: syntax error: empty command in pipeline\n"},
      {"| wc", "kov-shell: syntax error: empty command in pipeline\n"},
      {"echo a |", "kov-shell: syntax error: empty command in pipeline\n"},
      {"echo a & echo b", "kov-shell: syntax error: '&' not at the end\n"},
      {"echo a\\",
       "kov-shell: syntax error: backslash at the end of the line\n"},
      {"cd a b", "kov-shell: cd: too many arguments\n"},
      {"cd nowhere", "kov-shell: cd: nowhere: No such file or directory\n"},
      {"jobs | wc -l",
       "kov-shell: jobs: a builtin runs alone, not in a pipeline, in the "
       "background or redirected\n"},
      {"fg %nosuch", "kov-shell: fg: %nosuch: no such job\n"},
      {"fg %9", "kov-shell: fg: %9: no such job\n"},
      {"bg", "kov-shell: bg: current: no such job\n"},
  };
  for (const auto &c : cases)
    EXPECT_EQ (shell_->Run (c.line), c.expected) << c.line;

  // A typed control sequence (the up arrow) is shown escaped, never raw.
  shell_->Type ("\x1b[A\n");
  std::string screen = shell_->ReadUntil (kPrompt, 10);
  EXPECT_NE (screen.find ("kov-shell: ^[[A: command not found\n"),
             std::string::npos)
      << screen;
  EXPECT_EQ (screen.find ('\x1b'), std::string::npos) << screen;
  // A syntax error does not end an interactive shell: its status is 2,
  // which the end of the input leaves with.
  EXPECT_EQ (shell_->Run ("echo 'abc"),
             "kov-shell: syntax error: unterminated quote\n");
  EXPECT_EQ (shell_->EndOfInput (10), 2);
}

// A job ended by a signal is reported with the signal's description: a
// foreground job at once, a background job before the next prompt and in
// jobs; fg of a job that has ended says so.
TEST_F (ExampleShell, JobsReportHowTheyEnded)
{
  Start ();
  EXPECT_EQ (shell_->Run ("sh -c 'kill -TERM $$'"), "Terminated\n");
  std::string segv = shell_->Run ("sh -c 'kill -SEGV $$'");
  EXPECT_TRUE (segv == "Segmentation fault\n" ||
               segv == "Segmentation fault (core dumped)\n")
      << segv;

  std::string started = shell_->Run ("sleep 60 &");
  ASSERT_EQ (started.substr (0, 4), "[1] ") << started;
  std::string pid = started.substr (4, started.size () - 5);
  std::string report = shell_->Run ("kill -KILL " + pid);
  for (int i = 0; i < 50 && report.find ("[1]+") == std::string::npos; i++) {
    usleep (100000);
    report += shell_->Run ("echo waiting");
  }
  EXPECT_NE (report.find ("[1]+  Killed                  sleep 60\n"),
             std::string::npos)
      << report;

  // Once the job's process is gone, the shell has reaped it and knows it
  // ended, but has not said so yet.
  started = shell_->Run ("sh -c 'sleep 0.2' &");
  ASSERT_EQ (started.substr (0, 4), "[1] ") << started;
  pid_t job = std::stoi (started.substr (4));
  for (int i = 0; i < 100 && kill (job, 0) == 0; i++)
    usleep (100000);
  EXPECT_EQ (shell_->Run ("fg"),
             "kov-shell: fg: job 1 has ended\n"
             "[1]+  Done                    sh -c 'sleep 0.2'\n");
  EXPECT_EQ (shell_->Run ("sh -c 'exit 3' &").substr (0, 4), "[1] ");
  report = shell_->Run ("wait");
  report += shell_->Run ("true");
  EXPECT_EQ (report, "[1]+  Exit 3                  sh -c 'exit 3'\n");
  EXPECT_EQ (shell_->EndOfInput (10), 0);
}

// Whether a process whose command line is ARGV (NUL-separated) runs.
bool
ProcessRuns (const std::string &argv)
{
  for (int i = 0; i < 20; i++) {
    bool found = false;
    std::unique_ptr<DIR, int (*) (DIR *)> proc (opendir ("/proc"), closedir);
    for (struct dirent *d; proc && (d = readdir (proc.get ())) != nullptr;)
      if (d->d_name[0] >= '0' && d->d_name[0] <= '9') {
        std::ifstream in (std::string ("/proc/") + d->d_name + "/cmdline");
        std::string line ((std::istreambuf_iterator<char> (in)),
                          std::istreambuf_iterator<char> ());
        found = found || line == argv;
      }
    if (!found)
      return false;
    usleep (100000);
  }
  return true;
}

TEST_F (ExampleShell, CtrlCAtThePromptGivesAFreshPromptAtOnce)
{
  Start ();
  shell_->Type ("echo never typed out");
  shell_->Type ("\x03");
  std::string screen = shell_->ReadUntil (kPrompt, 5);
  EXPECT_NE (screen.find ("\n" + kPrompt), std::string::npos) << screen;
  EXPECT_EQ (shell_->Run ("echo ok"), "ok\n");
  EXPECT_EQ (shell_->EndOfInput (10), 0);
}

TEST_F (ExampleShell, ExitWithStoppedJobsWarnsOnceThenHangsThemUp)
{
  Start ();
  const std::string sleep = "613." + std::to_string (getpid ());
  ASSERT_TRUE (
      shell_->StartJob ("sh -c 'echo started; exec sleep " + sleep + "'", 10));
  shell_->Type ("\x1a");
  std::string stopped = shell_->ReadUntil (kPrompt, 10);
  ASSERT_NE (stopped.find ("Stopped                 sh -c"), std::string::npos)
      << stopped;
  EXPECT_EQ (shell_->Run ("exit"), "There are stopped jobs.\n");
  // Another command between: the next exit warns again.
  EXPECT_EQ (shell_->Run ("echo between"), "between\n");
  EXPECT_EQ (shell_->Run ("exit"), "There are stopped jobs.\n");
  shell_->Type ("exit\n");
  // The status of the exit that warned, as in bash.
  EXPECT_EQ (shell_->WaitForExit (10), 1);
  EXPECT_FALSE (ProcessRuns ("sleep" + std::string (1, '\0') + sleep + '\0'))
      << "the stopped job outlived the shell";
}

// On leaving, the shell gives the terminal back to the process group that
// had it, with the attributes it had: the parent reads its terminal.
TEST_F (ExampleShell, LeavingGivesTheTerminalBack)
{
  PtySession parent ({"/bin/sh", "-c",
                      std::string ("stty -g; ") + KOV_SHELL_PATH +
                          "; stty -g; read x; echo got:$x"},
                     tree_.path ());
  std::string before = parent.ReadUntil (kPrompt, 10);
  ASSERT_NE (before.find (kPrompt), std::string::npos) << before;
  parent.Type ("exit\n");
  parent.ReadUntil ("exit\n", 5);
  std::string after = parent.ReadUntil ("\n", 5);
  EXPECT_EQ (before.substr (0, before.find ('\n') + 1), after)
      << "the terminal's attributes changed";
  parent.Type ("hello\n");
  std::string read = parent.ReadUntil ("got:hello", 5);
  EXPECT_NE (read.find ("got:hello"), std::string::npos) << read;
  EXPECT_EQ (parent.WaitForExit (10), 0);
}

// Redirections on any command of a pipeline; their files are words like any
// other, expanded by the hook, and a pattern of several names is an error.
TEST_F (ExampleShell, RedirectsThroughTheHook)
{
  Start ();
  const struct {
    const char *line, *expected;
  } cases[] = {
      {"echo hello > out", ""},
      {"cat < out", "hello\n"},
      {"echo more >> o[u]t", ""},
      {"cat < out | tr a-z A-Z", "HELLO\nMORE\n"},
      {"echo one > first | cat < out > second", ""},
      {"cat first second", "one\nhello\nmore\n"},
      {"ls nosuch 2> err", ""},
      {"grep -c nosuch err", "1\n"},
      {"echo z > 'x*y'", ""},
      {"cat x\\*y", "z\n"},
      {"echo x > *.c", "kov-shell: *.c: ambiguous redirect\n"},
      {"cat < nosuch", "kov-shell: nosuch: No such file or directory\n"},
      {"echo a >", "kov-shell: syntax error: redirection without a file\n"},
      {"> out", "kov-shell: syntax error: redirection without a command\n"},
      {"jobs > out",
       "kov-shell: jobs: a builtin runs alone, not in a pipeline, in the "
       "background or redirected\n"},
  };
  for (const auto &c : cases)
    EXPECT_EQ (shell_->Run (c.line), c.expected) << c.line;
  EXPECT_EQ (shell_->EndOfInput (10), 1); // the refused builtin's status
}

// kill takes %N job numbers, and wait waits for the background jobs.
TEST_F (ExampleShell, KillAndWaitTakeJobs)
{
  Start ();
  EXPECT_EQ (shell_->Run ("sleep 60 &").substr (0, 4), "[1] ");
  EXPECT_EQ (shell_->Run ("sh -c 'sleep 0.3; echo slept' &").substr (0, 4),
             "[2] ");
  std::string out = shell_->Run ("kill %1");
  out += shell_->Run ("wait", 20);
  out += shell_->Run ("echo after");
  EXPECT_NE (out.find ("[1]-  Terminated              sleep 60\n"),
             std::string::npos)
      << out;
  EXPECT_NE (out.find ("slept\n"), std::string::npos) << out;
  EXPECT_NE (out.find ("[2]+  Done                    sh -c 'sleep 0.3; "
                       "echo slept'\n"),
             std::string::npos)
      << out;
  EXPECT_EQ (shell_->Run ("kill %7"), "kov-shell: kill: %7: no such job\n");
  EXPECT_EQ (shell_->Run ("kill -FOO %1"),
             "kov-shell: kill: -FOO: no such signal\n");
  EXPECT_EQ (shell_->EndOfInput (10), 1);
}

// Read from a pipe or a file, the shell takes one line at a time: a command
// it starts reads the rest of the input, as under other shells.
TEST_F (ExampleShell, ACommandFromItsInputReadsTheRest)
{
  std::string input = tree_ / "input";
  {
    std::ofstream (input) << "cat\nline two\necho after\n";
  }
  for (const char *how : {"cat input | ", "< input "}) {
    std::string command = std::string (how[0] == '<' ? "" : how) +
                          KOV_SHELL_PATH +
                          (how[0] == '<' ? std::string (" ") + how : "");
    kov_test::Result r =
        kov_test::RunProgram ("/bin/sh", {"-c", command}, tree_.path ());
    EXPECT_EQ (r.out, "line two\necho after\n") << command;
    EXPECT_EQ (r.status, 0) << command << ": " << r.err;
  }
}

TEST_F (ExampleShell, AJobsTerminalSettingsDoNotOutliveIt)
{
  Start ();
  std::string before = shell_->Run ("stty -g");
  ASSERT_FALSE (before.empty ());
  // The job turns echo off, and sees it off...
  EXPECT_NE (shell_->Run ("sh -c 'stty -echo; stty -g'"), before);
  // ...and the shell has its own settings back.
  EXPECT_EQ (shell_->Run ("stty -g"), before);
  EXPECT_EQ (shell_->Run ("stty -echo"), "");
  EXPECT_EQ (shell_->Run ("stty -g"), before);
  EXPECT_EQ (shell_->EndOfInput (10), 0);
}

TEST_F (ExampleShell, CtrlZStopsAJobAndFgResumesIt)
{
  Start ();
  // The job reads from the terminal: only the foreground job may.
  ASSERT_TRUE (
      shell_->StartJob ("sh -c 'echo started; read x; echo got $x'", 10));
  shell_->Type ("\x1a"); // ^Z
  std::string stopped = shell_->ReadUntil (kPrompt, 10);
  EXPECT_NE (stopped.find ("^Z\n[1]+  Stopped                 sh -c 'echo "
                           "started; read x; echo got $x'\n"),
             std::string::npos)
      << stopped;
  EXPECT_EQ (shell_->Run ("jobs"), "[1]+  Stopped                 sh -c 'echo "
                                   "started; read x; echo got $x'\n");
  shell_->Type ("fg\n");
  shell_->ReadUntil ("echo got $x'\n", 10);
  shell_->Type ("hello\n");
  std::string resumed = shell_->ReadUntil (kPrompt, 10);
  EXPECT_NE (resumed.find ("got hello\n"), std::string::npos) << resumed;
  EXPECT_EQ (shell_->Run ("jobs"), "");
  EXPECT_EQ (shell_->EndOfInput (10), 0);
}

TEST_F (ExampleShell, CtrlCKillsTheForegroundJobAndNotTheShell)
{
  Start ();
  ASSERT_TRUE (shell_->StartJob ("sh -c 'echo started; exec sleep 60'", 10));
  shell_->Type ("\x03"); // ^C
  std::string after = shell_->ReadUntil (kPrompt, 10);
  EXPECT_NE (after.find (kPrompt), std::string::npos) << after;
  EXPECT_EQ (shell_->Run ("jobs"), "");
  EXPECT_EQ (shell_->Run ("echo still here"), "still here\n");
  EXPECT_EQ (shell_->EndOfInput (10), 0);
}

TEST_F (ExampleShell, RunsAPipelineOfThreeCommands)
{
  Start ();
  EXPECT_EQ (shell_->Run ("printf 'b\\na\\nc\\n' | sort | tr a-z A-Z"),
             "A\nB\nC\n");
  EXPECT_EQ (shell_->Run ("ls *.c | sort -r | head -n 2"), "sp ace.c\nb.c\n");
  EXPECT_EQ (shell_->EndOfInput (10), 0);
}

// A quoted character is quoted whole: all the bytes of a quoted é follow
// one backslash, so that glob reads the character as the locale has it.
TEST_F (ExampleShell, QuotedMultibyteCharactersAreQuotedWhole)
{
  if (access ("/bin/bash", X_OK) != 0)
    GTEST_SKIP () << "no bash";
  for (const char *f : {"\u00e9a", "\u00e9\u00fc", "q\u00e9", "qa"})
    tree_.File (f);
  for (const char *locale : {"C.UTF-8", "C"}) {
    Start ({}, locale);
    for (const char *pattern :
         {"'\u00e9'?", "\"\u00e9\"?", "\\\u00e9?", "q['\u00e9']",
          "q[\"\u00e9\"]", "q[\\\u00e9]", "q[!'\u00e9']", "q['\u00e9a']",
          "'\u00e9\u00fc'", "*'\u00fc'", "\u00e9'*'"})
      ExpectLikeBash (pattern, locale);
    EXPECT_EQ (shell_->EndOfInput (10), 0);
  }
}

// The cases of the comparison of the hook with bash (tests/differential),
// typed at the shell with their quoting in each of its forms (single and
// double quotes, backslashes, inside brackets too): every word gives what
// bash gives for the same line, but for the known classes of difference.
TEST (ExampleShellGenerated, TypedWordsExpandAsInBash)
{
  if (access ("/bin/bash", X_OK) != 0)
    GTEST_SKIP () << "no bash";
  const uint64_t seed = 1;
  const size_t batches = 5, per_batch = 120;
  std::map<std::string, long> counts;
  for (size_t batch = 0; batch < batches; batch++) {
    TempTree root, out;
    differential::Random tree_random (seed, uint64_t{1} << 40 | batch);
    differential::Tree tree = differential::MakeTree (tree_random);
    std::string dir = differential::MakeTreeDirectory (root.path ());
    ASSERT_NE (dir, "");
    ASSERT_TRUE (differential::Build (tree, dir));
    std::vector<differential::Word> words;
    std::vector<std::string> typed;
    for (size_t k = batch * per_batch; k < (batch + 1) * per_batch; k++) {
      differential::Random r (seed, k);
      differential::Word w = differential::MakeWord (r, tree);
      if (w.Plain ().find ('\n') != std::string::npos)
        continue; // the terminal would end the line there
      typed.push_back (w.TypedAtAShell (r));
      words.push_back (w);
    }
    for (const char *locale : {"C", "C.UTF-8"}) {
      auto line = [&] (size_t i, const char *who) {
        return "printf '%s\\0' " + typed[i] + " > " + out.path () + "/" + who +
               std::to_string (i);
      };
      {
        PtySession shell ({KOV_SHELL_PATH}, dir, locale);
        ASSERT_NE (shell.ReadUntil (kPrompt, 10).find (kPrompt),
                   std::string::npos);
        for (size_t i = 0; i < words.size (); i++)
          EXPECT_EQ (shell.Run (line (i, "s")), "") << typed[i];
        EXPECT_EQ (shell.EndOfInput (10), 0);
      }
      // What the hook's rules give, here with the C library's glob.
      std::vector<differential::Names> reference;
      {
        char cwd[4096];
        ASSERT_NE (getcwd (cwd, sizeof cwd), nullptr);
        ASSERT_EQ (chdir (dir.c_str ()), 0);
        setlocale (LC_ALL, locale);
        for (const differential::Word &w : words)
          reference.push_back (differential::Reference (w, glob));
        setlocale (LC_ALL, "C");
        ASSERT_EQ (chdir (cwd), 0);
      }
      std::string script;
      for (size_t i = 0; i < words.size (); i++)
        script += line (i, "b") + "\n";
      kov_test::Result bash =
          kov_test::RunProgram ("/bin/bash", {"-c", script}, dir, locale);
      ASSERT_EQ (bash.status, 0) << bash.err;
      // Some reasons look at the tree, and the locale's matcher and
      // collation: classified from its directory, under its locale.
      char cwd[4096];
      ASSERT_NE (getcwd (cwd, sizeof cwd), nullptr);
      ASSERT_EQ (chdir (dir.c_str ()), 0);
      setlocale (LC_ALL, locale);
      for (size_t i = 0; i < words.size (); i++) {
        differential::Names answers[2];
        for (int side = 0; side < 2; side++)
          answers[side] = differential::SplitAtNul (kov_test::Slurp (
              out / ((side ? "b" : "s") + std::to_string (i))));
        std::string c = differential::Classify (words[i], locale, answers[0],
                                                answers[1], reference[i]);
        counts[c.empty () ? "same" : c]++;
        EXPECT_NE (c, "unknown")
            << "typed: " << typed[i] << " in " << locale << ", seed " << seed
            << ", batch " << batch
            << "\n  tree: " << differential::RebuildCommand (tree);
      }
      setlocale (LC_ALL, "C");
      ASSERT_EQ (chdir (cwd), 0);
    }
  }
  std::string summary;
  for (const auto &[c, n] : counts)
    summary += " " + c + " " + std::to_string (n) + ";";
  RecordProperty ("classes", summary);
  EXPECT_GT (counts["same"], 0) << summary;
}

// kill signals a process only when given its id: a positive decimal number
// that fits pid_t.  Anything else, cast, would name a process group or
// every process; so the table runs in a PID namespace of its own, with a
// /proc of its own (the sanitizers' leak checker reads it), in a session
// of its own there (a process group is not bounded by the namespace), where
// a decoy's end shows such a signal.
TEST (ExampleShellKill, SignalsOnlyWhatItWasAskedTo)
{
  if (kov_test::RunProgram ("/usr/bin/unshare",
                            {"--pid", "--fork", "--mount-proc", "/bin/true"},
                            "/")
          .status != 0)
    GTEST_SKIP () << "cannot make a PID namespace (unshare --pid --fork "
                     "--mount-proc)";
  TempTree tree;
  std::string input, expected;
  for (const char *arg :
       {"0", "-1", "2147483648", "4294967295", "4294967296",
        "9223372036854775808", "99999999999999999999", "+5", " 5", "5x", ""}) {
    input += std::string ("kill -TERM '") + arg + "'\n";
    expected += std::string ("kov-shell: kill: ") + arg +
                ": arguments must be process or job IDs\n";
  }
  input += "kill 4294967295\nkill -s TERM -1\nkill -TERM 2147483647\n";
  expected += "kov-shell: kill: 4294967295: arguments must be process or job "
              "IDs\n"
              "kov-shell: kill: -1: arguments must be process or job IDs\n"
              "kov-shell: kill: 2147483647: No such process\n";
  std::ofstream (tree / "input") << input;
  // SIGKILL ends the decoy (137), unless a SIGTERM came first (143).
  const char *script = "sleep 600 & decoy=$!; \"$0\" < \"$1\"; shell=$?; "
                       "kill -KILL $decoy; wait $decoy 2>/dev/null; "
                       "echo shell $shell decoy $?";
  kov_test::Result r = kov_test::RunProgram ("/usr/bin/unshare",
                                             {"--pid", "--fork", "--mount-proc",
                                              "setsid", "/bin/sh", "-c", script,
                                              KOV_SHELL_PATH, tree / "input"},
                                             tree.path ());
  // The shell's status is the last kill's, which failed.
  EXPECT_EQ (r.out, "shell 1 decoy 137\n");
  EXPECT_EQ (r.err, expected);
}

// kill %N with SIGTERM continues a stopped job, as bash does, so that it
// ends; its end is reported once, by jobs or at the prompt.
TEST_F (ExampleShell, KillEndsAStoppedJobAndReportsItOnce)
{
  Start ();
  ASSERT_TRUE (shell_->StartJob ("sh -c 'echo started; exec sleep 60'", 10));
  shell_->Type ("\x1a");
  std::string stopped = shell_->ReadUntil (kPrompt, 10);
  ASSERT_NE (stopped.find ("Stopped"), std::string::npos) << stopped;
  const std::string ended =
      "Terminated              sh -c 'echo started; exec sleep 60'";
  std::string out = shell_->Run ("kill %1");
  for (int i = 0; i < 50 && out.find (ended) == std::string::npos; i++) {
    usleep (100000);
    out += shell_->Run ("jobs");
  }
  out += shell_->Run ("jobs");
  out += shell_->Run ("echo after");
  size_t first = out.find (ended);
  ASSERT_NE (first, std::string::npos) << out;
  EXPECT_EQ (out.find (ended, first + 1), std::string::npos) << out;
  EXPECT_EQ (shell_->EndOfInput (10), 0);
}

// ^C while the wait builtin waits gives the prompt back at once; a job
// named to wait that does not exist is reported once, however often
// children change state meanwhile.
TEST_F (ExampleShell, WaitEndsAtCtrlCAndReportsAnUnknownJobOnce)
{
  Start ();
  EXPECT_EQ (shell_->Run ("sleep 60 &").substr (0, 4), "[1] ");
  shell_->Type ("wait\n");
  shell_->ReadUntil ("wait\n", 10);
  shell_->WaitsForASignal (5);
  shell_->Type ("\x03");
  std::string screen = shell_->ReadUntil (kPrompt, 5);
  EXPECT_NE (screen.find (kPrompt), std::string::npos) << screen;
  EXPECT_EQ (shell_->Run ("jobs"),
             "[1]+  Running                 sleep 60 &\n");

  EXPECT_EQ (shell_->Run ("sleep 0.1 | sleep 0.2 | sleep 0.3 &").substr (0, 4),
             "[2] ");
  std::string waited = shell_->Run ("wait %2 %5");
  const std::string unknown = "kov-shell: wait: %5: no such job\n";
  EXPECT_EQ (waited.substr (0, unknown.size ()), unknown);
  EXPECT_EQ (waited.find (unknown, 1), std::string::npos) << waited;
  EXPECT_EQ (shell_->Run ("kill %1"), "");
  shell_->EndOfInput (10);
}

// When the terminal hangs up, every job hears of it (SIGHUP, and SIGCONT
// for a stopped one) and the shell ends by the signal.
TEST_F (ExampleShell, AHangupHangsUpEveryJob)
{
  // Durations of this test's own, so that no other process is taken for
  // its jobs.
  std::vector<std::string> sleeps;
  for (const char *n : {"611.", "612.", "613."})
    sleeps.push_back (n + std::to_string (getpid ()));
  Start ();
  EXPECT_EQ (shell_->Run ("sleep " + sleeps[0] + " &").substr (0, 4), "[1] ");
  ASSERT_TRUE (shell_->StartJob (
      "sh -c 'echo started; exec sleep " + sleeps[1] + "'", 10));
  shell_->Type ("\x1a");
  ASSERT_NE (shell_->ReadUntil (kPrompt, 10).find ("Stopped"),
             std::string::npos);
  ASSERT_TRUE (shell_->StartJob (
      "sh -c 'echo started; exec sleep " + sleeps[2] + "'", 10));
  shell_->HangUp ();
  int status = shell_->WaitForStatus (10);
  EXPECT_TRUE (status >= 0 && WIFSIGNALED (status) &&
               WTERMSIG (status) == SIGHUP)
      << status;
  for (const std::string &n : sleeps)
    EXPECT_FALSE (ProcessRuns ("sleep" + std::string (1, '\0') + n + '\0'))
        << "sleep " << n << " outlived the terminal";
}

// An interactive shell ignores SIGTERM (its jobs do not); a background job
// that stops on the terminal is reported before the next prompt, control
// characters of its line in caret notation.
TEST_F (ExampleShell, IgnoresSigtermAndReportsAJobThatStops)
{
  Start ({}, "C.UTF-8");
  EXPECT_EQ (shell_->Run ("sh -c 'kill -TERM $PPID'"), "");
  EXPECT_EQ (shell_->Run ("sh -c 'kill -TERM $$'"), "Terminated\n");
  EXPECT_EQ (shell_->Run ("echo alive"), "alive\n");

  // The terminal echoes the ESC as ^[ itself: the line is not Run.
  shell_->Type ("sh -c 'read x' \x1b[31mred &\n");
  EXPECT_NE (shell_->ReadUntil (kPrompt, 10).find ("\n[1] "),
             std::string::npos);
  const std::string line = "sh -c 'read x' ^[[31mred";
  const std::string stopped = "\n[1]+  Stopped                 " + line + "\n";
  std::string out;
  for (int i = 0; i < 50 && out.find (stopped) == std::string::npos; i++)
    out += shell_->Run ("true");
  EXPECT_NE (out.find (stopped), std::string::npos) << out;
  EXPECT_EQ (out.find (stopped, out.find (stopped) + 1), std::string::npos)
      << "reported twice: " << out;
  EXPECT_EQ (shell_->Run ("jobs"),
             "[1]+  Stopped                 " + line + "\n");
  EXPECT_EQ (shell_->Run ("nosuch\u009bcmd"),
             "kov-shell: nosuchM-^[cmd: command not found\n");
  shell_->Run ("kill %1");
  EXPECT_EQ (shell_->Run ("wait %1"),
             "[1]+  Terminated              " + line + "\n");
  EXPECT_EQ (shell_->EndOfInput (10), 128 + SIGTERM);
}

// Started in a background group where it cannot stop itself (SIGTTIN
// ignored), the shell goes without job control instead of spinning.
TEST_F (ExampleShell, InABackgroundGroupThatCannotStopRunsWithoutJobControl)
{
  PtySession parent ({"/bin/sh", "-c",
                      "set -m; trap '' TTIN; \"$0\" & wait $!; echo status $?",
                      KOV_SHELL_PATH},
                     tree_.path ());
  std::string screen = parent.ReadUntil ("status ", 10);
  screen += parent.ReadUntil ("\n", 5);
  EXPECT_NE (screen.find ("kov-shell: no job control in this shell\n"),
             std::string::npos)
      << screen;
  EXPECT_NE (screen.find ("status 0\n"), std::string::npos) << screen;
  EXPECT_EQ (parent.WaitForExit (10), 0);
}

// The prompt goes to standard error, as POSIX shells write it.
TEST_F (ExampleShell, PromptsOnStandardError)
{
  shell_.reset (new PtySession (
      {"/bin/sh", "-c", std::string ("exec ") + KOV_SHELL_PATH + " > out"},
      tree_.path ()));
  ASSERT_NE (shell_->ReadUntil (kPrompt, 10).find (kPrompt), std::string::npos);
  shell_->Type ("echo hi\n");
  ASSERT_NE (shell_->ReadUntil (kPrompt, 10).find (kPrompt), std::string::npos);
  EXPECT_EQ (shell_->EndOfInput (10), 0);
  EXPECT_EQ (kov_test::Slurp (tree_ / "out"), "hi\n");
}

// The shell run on INPUT read from a pipe or from a file, in DIR.
kov_test::Result
Fed (const std::string &input, bool from_pipe, const std::string &dir,
     const char *locale = "C")
{
  TempTree io;
  std::ofstream (io / "input", std::ios::binary) << input;
  const char *how = from_pipe ? "cat \"$1\" | \"$0\"" : "exec \"$0\" < \"$1\"";
  return kov_test::RunProgram (
      "/bin/sh", {"-c", how, KOV_SHELL_PATH, io / "input"}, dir, locale);
}

struct FedCase {
  std::string input, out, err;
  int status;
};

void
ExpectFed (const std::vector<FedCase> &cases, const std::string &dir,
           const char *locale = "C")
{
  for (bool from_pipe : {true, false})
    for (const FedCase &c : cases) {
      kov_test::Result r = Fed (c.input, from_pipe, dir, locale);
      const char *how = from_pipe ? "from a pipe: " : "from a file: ";
      EXPECT_EQ (r.out, c.out) << how << c.input << " in " << locale;
      EXPECT_EQ (r.err, c.err) << how << c.input << " in " << locale;
      EXPECT_EQ (r.status, c.status) << how << c.input << " in " << locale;
    }
}

// Without a terminal the shell behaves as a non-interactive shell: a
// background command reads /dev/null and ignores ^C, no job is announced,
// and there is no job control.
TEST (ExampleShellWithoutATerminal, RunsAsANonInteractiveShell)
{
  TempTree tree;
  ExpectFed (
      {
          {"cat &\necho after\nwait\necho end\n", "after\nend\n", "", 0},
          {"sh -c 'kill -INT $$; echo survived' &\nwait\n", "survived\n", "",
           0},
          {"sleep 0 &\nwait\nsh -c 'kill $$' &\nwait\necho quiet\n", "quiet\n",
           "", 0},
          {"sleep 0 &\nfg\nbg %1\n", "",
           "kov-shell: fg: no job control\nkov-shell: bg: no job control\n", 1},
      },
      tree.path ());
}

// What shells agree on: exit's argument, every redirection performed in
// order, NUL bytes dropped, a pipeline of any length.
TEST (ExampleShellWithoutATerminal, DoesWhatShellsAgreeOn)
{
  TempTree tree;
  std::string long_pipeline = "echo x";
  for (int i = 1; i < 1000; i++)
    long_pipeline += " | cat";
  ExpectFed (
      {
          {"exit abc\necho not here\n", "",
           "kov-shell: exit: abc: numeric argument required\n", 2},
          {"exit 7 8\necho stayed\n", "stayed\n",
           "kov-shell: exit: too many arguments\n", 0},
          {"exit 300\n", "", "", 44},
          {"exit -1\n", "", "", 255},
          {"rm -f f1 f2\necho a > f1 > f2\ncat f1 f2\nls f1\n", "a\nf1\n", "",
           0},
          {std::string ("echo a\0b c\n", 11), "ab c\n", "", 0},
          {long_pipeline + "\n", "x\n", "", 0},
      },
      tree.path ());
}

// Without a terminal the shell follows POSIX's rules for a non-interactive
// shell: notices on standard error, the last command's status, a syntax
// error ends it, ended jobs stay known until waited for or listed.
TEST (ExampleShellWithoutATerminal, FollowsTheNonInteractiveRules)
{
  TempTree tree;
  tree.Dir ("sub");
  {
    std::ofstream (tree / "myscript") << "#!/nonexistent\necho hi\n";
  }
  chmod ((tree / "myscript").c_str (), 0755);
  // The pause lets the job's process exec before the signal comes: until
  // then it is the shell's, with whatever handlers its build has.
  const std::string core = "sh -c 'ulimit -c 0; exec sleep 5' &\nsleep 0.2\n";
  ExpectFed (
      {
          {"sh -c 'kill $$'\necho after\n", "after\n", "Terminated\n", 0},
          {"sh -c 'kill -INT $$'\necho after\n", "after\n", "", 0},
          {"nosuch_x\n", "", "kov-shell: nosuch_x: command not found\n", 127},
          {"nosuch_x\nexit\n", "", "kov-shell: nosuch_x: command not found\n",
           127},
          {"sh -c 'exit 9'\n", "", "", 9},
          {"| echo x\necho after\n", "",
           "kov-shell: syntax error: empty command in pipeline\n", 2},
          {"sh -c 'exit 5' &\nsleep 0.3\nwait %1\n", "", "", 5},
          {"sh -c 'exit 5' &\nsleep 0.3\nwait\nwait %1\n", "",
           "kov-shell: wait: %1: no such job\n", 127},
          {"sh -c 'exit 4' &\nsleep 0.3\nsleep 1 &\njobs\njobs\nkill %2\n",
           "[1]-  Exit 4                  sh -c 'exit 4'\n"
           "[2]+  Running                 sleep 1 &\n"
           "[2]+  Running                 sleep 1 &\n",
           "", 0},
          {"echo a # b c\necho a#b '#c' \\#d\n# all of it\n", "a\na#b #c #d\n",
           "", 0},
          {"kill -s\n", "",
           "kov-shell: kill: -s: option requires an argument\n", 1},
          {core + "kill -BUS %1\nwait %1\n", "", "", 128 + SIGBUS},
          {core + "kill -FPE %1\nwait %1\n", "", "", 128 + SIGFPE},
          {core + "kill -s TRAP %1\nwait %1\n", "", "", 128 + SIGTRAP},
          {core + "kill -WINCH %1\nkill %1\nwait %1\n", "", "", 128 + SIGTERM},
          {"./myscript\n", "",
           "kov-shell: ./myscript: cannot execute: required file not found\n",
           127},
          {"./sub\n", "", "kov-shell: ./sub: Is a directory\n", 126},
          {"nosuch\x9b"
           "cmd\n",
           "", "kov-shell: nosuchM-^[cmd: command not found\n", 127},
          {"cd sub\nsh -c 'echo \"$PWD\"; echo \"$OLDPWD\"'\ncd /nonexistent\n",
           tree / "sub\n" + tree.path () + "\n",
           "kov-shell: cd: /nonexistent: No such file or directory\n", 1},
      },
      tree.path ());

  // A command found in PATH whose interpreter is missing is reported by
  // its path, not as not found.
  kov_test::Result r = kov_test::RunProgram (
      "/bin/sh",
      {"-c", "echo myscript | PATH=\"$PWD:$PATH\" \"$0\"", KOV_SHELL_PATH},
      tree.path ());
  EXPECT_EQ (r.err, "kov-shell: " + tree / "myscript" +
                        ": cannot execute: required file not found\n");
  EXPECT_EQ (r.status, 127);
}

// The reader's edge cases, each a script of its own (a syntax error ends
// one): where a redirection's 2 belongs, quoting that ends with its word,
// every syntax error's message, backslashes, multibyte characters cut
// short (a lone UTF-8 lead byte, in C.UTF-8 too), and a vector of more
// words than its first block holds.
TEST (ExampleShellWithoutATerminal, ReadsWordsAndRedirectionsAsWritten)
{
  TempTree tree;
  const std::string syntax = "kov-shell: syntax error: ";
  for (const char *locale : {"C", "C.UTF-8"})
    ExpectFed (
        {
            {"2>e1 echo a\ncat e1\n", "a\n", "", 0},
            {"echo a 2>e1\n", "a\n", "", 0},
            {"echo ''2>e2\ncat e2\n", "2\n", "", 0},
            {"echo 'a' 2>e3 b\ncat e3\n", "a b\n", "", 0},
            {"echo \"a\" 2>e3 ls\nls e3\n", "a ls\ne3\n", "", 0},
            {"echo a\\2>e4\ncat e4\n", "a2\n", "", 0},
            {"echo 22>e5 32>e6\ncat e5 e6\n", "22 32\n", "", 0},
            {"echo a > > b\n", "", syntax + "redirection without a file\n", 2},
            {"echo a > | b\n", "", syntax + "redirection without a file\n", 2},
            {"echo a & > b\n", "", syntax + "'&' not at the end\n", 2},
            {"echo a &&\necho not run\n", "", syntax + "'&' not at the end\n",
             2},
            {"echo a & | b\n", "", syntax + "'&' not at the end\n", 2},
            {"echo a & b\n", "", syntax + "'&' not at the end\n", 2},
            {"&\n", "", syntax + "'&' without a command\n", 2},
            {"> f\n", "", syntax + "redirection without a command\n", 2},
            {"echo a | > f\n", "", syntax + "redirection without a command\n",
             2},
            {"| echo a\n", "", syntax + "empty command in pipeline\n", 2},
            {"\n\n  \n\t\necho after\n", "after\n", "", 0},
            {"echo a\\", "", syntax + "backslash at the end of the line\n", 2},
            {"echo a\\\n", "", syntax + "backslash at the end of the line\n",
             2},
            {"echo 'a\n", "", syntax + "unterminated quote\n", 2},
            {"echo \"a\\\"b\" \"a\\b\" \"a\\c\" \"a\\\\\" 'a\\'\n",
             "a\"b a\\b a\\c a\\ a\\\n", "", 0},
            {"echo \"a\\\"\n", "", syntax + "unterminated quote\n", 2},
            {"echo 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n",
             "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n", "", 0},
            {"echo a\303\n", "a\303\n", "", 0},
            {"echo a\303", "a\303\n", "", 0},
            {"echo a\\\303 'b\303'\n", "a\303 b\303\n", "", 0},
        },
        tree.path (), locale);
}

// In BIG5 the second byte of a character may be 0x5C, a backslash's: it
// is part of the character, in a word, in quotes and after a backslash.
TEST (ExampleShellWithoutATerminal, ReadsBig5TrailBytesAsPartsOfCharacters)
{
  std::string unavailable = kov_test::Big5Unavailable ();
  if (!unavailable.empty ())
    GTEST_SKIP () << unavailable;
  TempTree tree;
  const std::string big5 = "\xb3\x5c"; // one character, ending in 0x5C
  ExpectFed (
      {{"echo a" + big5 + "b '" + big5 + "' \"" + big5 + "\" \\" + big5 + "\n",
        "a" + big5 + "b " + big5 + " " + big5 + " " + big5 + "\n", "", 0}},
      tree.path (), "zh_TW");
}

#ifdef KOV_FAIL_ALLOC_PATH
// Every allocation the shell's own code makes, failed in turn: the shell
// says so and the line's status is 1 (the shell exits with it where it
// cannot go on), and the line runs in full once none fails.
TEST (ExampleShellWithoutATerminal, AFailedAllocationIsReportedWithStatus1)
{
  // Under qemu-user the preload would reach the emulator's own loader.
  if (getenv ("KOV_TEST_EMULATOR") != nullptr)
    GTEST_SKIP () << "the shell runs under an emulator";
  TempTree tree;
  std::ofstream (tree / "input") << "echo a 'b c' d\\ e > out\n";
  auto run = [&] (long at) {
    return kov_test::RunProgram (
        "/bin/sh",
        {"-c",
         "KOV_FAIL_ALLOC_AT=$1 KOV_FAIL_ALLOC_COUNT=count LD_PRELOAD=$2 "
         "exec \"$0\" < input",
         KOV_SHELL_PATH, std::to_string (at), KOV_FAIL_ALLOC_PATH},
        tree.path ());
  };
  kov_test::Result whole = run (-1);
  ASSERT_EQ (whole.status, 0) << whole.err;
  ASSERT_EQ (kov_test::Slurp (tree / "out"), "a b c d e\n");
  long count = std::stol (kov_test::Slurp (tree / "count"));
  ASSERT_GT (count, 5) << "the shell's own allocations";
  for (long at = 0; at < count; at++) {
    unlink ((tree / "out").c_str ());
    kov_test::Result r = run (at);
    EXPECT_EQ (r.err, "kov-shell: Cannot allocate memory\n")
        << "allocation " << at;
    EXPECT_EQ (r.status, 1) << "allocation " << at;
  }
}
#endif

// A foreground job that stops, without a terminal, holds the script until
// it is continued from outside; exit leaves whatever the jobs.  The jobs
// write their pids to files, and only processes so known are signalled.
TEST (ExampleShellWithoutATerminal, WaitsForAStoppedJobAndLeavesWithOne)
{
  TempTree tree;
  std::ofstream (tree / "held")
      << "sh -c 'echo $$ > pid; kill -STOP $$; echo continued'\n"
         "echo after-stop\n";
  const char *continuer =
      "\"$0\" < held > out & shell=$!; "
      "while [ ! -s pid ]; do sleep 0.1; done; p=$(cat pid); "
      "until grep -q '^State:.*T' /proc/$p/status; do sleep 0.1; done; "
      "sleep 0.3; cat out; echo continuing; kill -CONT $p; wait $shell; "
      "echo shell $?; cat out";
  kov_test::Result r = kov_test::RunProgram (
      "/bin/sh", {"-c", continuer, KOV_SHELL_PATH}, tree.path ());
  EXPECT_EQ (r.out, "continuing\nshell 0\ncontinued\nafter-stop\n") << r.err;

  std::ofstream (tree / "left") << "sh -c 'echo $$ > pid2; exec sleep 100' &\n"
                                   "sleep 0.3\nkill -STOP %1\nexit 3\n"
                                   "echo should-not-run\n";
  r = Fed (kov_test::Slurp (tree / "left"), true, tree.path ());
  EXPECT_EQ (r.out, "");
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.status, 3);
  pid_t left = std::stoi (kov_test::Slurp (tree / "pid2"));
  std::string cmdline =
      kov_test::Slurp ("/proc/" + std::to_string (left) + "/cmdline");
  if (cmdline == std::string ("sleep\0"
                              "100\0",
                              10))
    kill (left, SIGKILL);
}

// A read error ends the shell with status 2 after its message; input that
// a command left non-blocking is read on, as dash does.
TEST (ExampleShellWithoutATerminal, ReportsAReadErrorButReadsOnAfterEagain)
{
  TempTree tree;
  kov_test::Result r = kov_test::RunProgram (
      "/bin/sh", {"-c", "\"$0\" < .", KOV_SHELL_PATH}, tree.path ());
  EXPECT_EQ (r.err, "kov-shell: read error: Is a directory\n");
  EXPECT_EQ (r.status, 2);

  int fds[2];
  ASSERT_EQ (pipe (fds), 0);
  ASSERT_EQ (fcntl (fds[0], F_SETFL, O_NONBLOCK), 0);
  std::string out = tree / "out";
  pid_t pid = fork ();
  if (pid == 0) {
    dup2 (fds[0], 0);
    int f = open (out.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2 (f, 1);
    close (fds[0]);
    close (fds[1]);
    execl (KOV_SHELL_PATH, KOV_SHELL_PATH, static_cast<char *> (nullptr));
    _exit (127);
  }
  ASSERT_GT (pid, 0);
  close (fds[0]);
  usleep (200000); // the shell finds nothing to read at first
  ASSERT_EQ (write (fds[1], "echo one\n", 9), 9);
  usleep (200000);
  ASSERT_EQ (write (fds[1], "echo two\n", 9), 9);
  close (fds[1]);
  int status;
  ASSERT_EQ (waitpid (pid, &status, 0), pid);
  EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status;
  EXPECT_EQ (kov_test::Slurp (out), "one\ntwo\n");
}

// Standard input another terminal than the controlling one: input, not a
// terminal to do job control on.  The shell runs the commands and leaves
// at the end of the input, without spinning.
// The shell takes no arguments but --help and --version: anything else,
// piped input or not, is an error before any input is read.
TEST (ExampleShellWithoutATerminal, TakesNoArgumentsButHelpAndVersion)
{
  kov_test::Result help =
      kov_test::RunProgram (KOV_SHELL_PATH, {"--help"}, "/");
  EXPECT_EQ (help.status, 0);
  EXPECT_EQ (help.out.rfind ("Usage: kov-shell [--help | --version]\n", 0), 0u)
      << help.out;
  kov_test::Result version =
      kov_test::RunProgram (KOV_SHELL_PATH, {"--version"}, "/");
  EXPECT_EQ (version.status, 0);
  EXPECT_EQ (version.out.rfind ("kov-shell ", 0), 0u) << version.out;
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-x"}, {"script.sh"}, {"--help", "x"}}) {
    kov_test::Result r = kov_test::RunProgram (KOV_SHELL_PATH, args, "/");
    EXPECT_EQ (r.status, 2) << args[0];
    EXPECT_EQ (r.err, "kov-shell: unexpected argument " + args.back () +
                          "\nUsage: kov-shell [--help | --version]\n");
    EXPECT_EQ (r.out, "");
  }
}

TEST (ExampleShellWithoutATerminal, TakesAnotherTerminalAsInput)
{
  int input_master, input_slave;
  ASSERT_EQ (openpty (&input_master, &input_slave, nullptr, nullptr, nullptr),
             0);
  int master;
  pid_t pid = forkpty (&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    dup2 (input_slave, 0);
    close (input_slave);
    close (input_master);
    setenv ("LC_ALL", "C", 1);
    execl (KOV_SHELL_PATH, KOV_SHELL_PATH, static_cast<char *> (nullptr));
    _exit (127);
  }
  ASSERT_GT (pid, 0);
  close (input_slave);
  const char line[] = "echo hello\n";
  ASSERT_EQ (write (input_master, line, sizeof line - 1),
             static_cast<ssize_t> (sizeof line - 1));
  std::string seen;
  for (int i = 0; i < 100 && seen.find ("hello") == std::string::npos; i++) {
    struct pollfd p = {master, POLLIN, 0};
    char buf[256];
    ssize_t n;
    if (poll (&p, 1, 100) > 0 && (n = read (master, buf, sizeof buf)) > 0)
      seen.append (buf, static_cast<size_t> (n));
  }
  EXPECT_NE (seen.find ("hello"), std::string::npos) << seen;
  close (input_master); // the end of its input
  int status = 0;
  struct rusage usage;
  bool exited = false;
  for (int i = 0; i < 100 && !exited; i++) {
    exited = wait4 (pid, &status, WNOHANG, &usage) == pid;
    if (!exited)
      usleep (100000);
  }
  if (!exited) {
    kill (pid, SIGKILL);
    wait4 (pid, &status, 0, &usage);
  }
  close (master);
  EXPECT_TRUE (exited) << "still running at the end of its input";
  EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status;
  double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  EXPECT_LT (cpu, 2.0) << "seconds of CPU time";
}

// The resident memory of process PID in kB, or -1.
long
ResidentKilobytes (pid_t pid)
{
  std::ifstream in ("/proc/" + std::to_string (pid) + "/status");
  for (std::string line; std::getline (in, line);)
    if (line.rfind ("VmRSS:", 0) == 0)
      return std::stol (line.substr (6));
  return -1;
}

// A soak: the generated scripts of the comparison with bash, typed at a
// terminal one line after another (but exit, fg and bg), every job killed
// after each script.  Each line gets its prompt back, and the shell's
// memory does not grow with the lines.
TEST (ExampleShellSoak, TypedScriptsGiveEveryPromptAndNoGrowth)
{
  TempTree tree;
  tree.Dir ("sub");
  for (const char *f : {"notexec", "one.t", "two.t", "sub/x"})
    tree.File (f);
  PtySession shell ({KOV_SHELL_PATH}, tree.path ());
  ASSERT_NE (shell.ReadUntil (kPrompt, 10).find (kPrompt), std::string::npos);
  const size_t kLines = 5000, kWarm = 500;
  size_t lines = 0;
  long warm = -1;
  auto type = [&shell] (const std::string &line) {
    shell.Type (line + "\n");
    return shell.ReadUntil (kPrompt, 20).find (kPrompt) != std::string::npos;
  };
  for (uint64_t k = 0; lines < kLines; k++) {
    differential::Random r (7, k);
    std::string script = differential::MakeScript (r);
    for (size_t at = 0, end; at < script.size (); at = end + 1) {
      end = script.find ('\n', at);
      std::string line = script.substr (at, end - at);
      if (line.rfind ("exit", 0) == 0 || line == "fg" || line == "bg")
        continue;
      ASSERT_TRUE (type (line)) << "no prompt after " << line;
      if (++lines == kWarm)
        warm = ResidentKilobytes (shell.pid ());
    }
    ASSERT_TRUE (type ("kill -KILL %1 %2 %3 %4 %5 %6 %7 %8 %9"));
    ASSERT_TRUE (type ("wait"));
  }
  long now = ResidentKilobytes (shell.pid ());
  ASSERT_GT (warm, 0);
  RecordProperty ("resident_kB", std::to_string (warm) + " after " +
                                     std::to_string (kWarm) + " lines, " +
                                     std::to_string (now) + " after " +
                                     std::to_string (lines));
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's quarantine keeps what is freed; there its leak
  // checker, at the shell's exit, says whether anything was lost.
  EXPECT_LT (now - warm, 256) << warm << " kB after " << kWarm << " lines, "
                              << now << " kB after " << lines;
#endif
  ASSERT_TRUE (type ("true"));
  EXPECT_EQ (shell.EndOfInput (20), 0);
}

#ifdef KOV_VALGRIND
TEST_F (ExampleShell, LeaksNothingUnderValgrind)
{
  std::string log = tree_ / "valgrind.log";
  Start ({KOV_VALGRIND, "-q", "--error-exitcode=99", "--leak-check=full",
          "--errors-for-leak-kinds=definite,indirect",
          "--child-silent-after-fork=yes", "--log-file=" + log},
         "C.UTF-8");
  EXPECT_EQ (shell_->Run ("printf '[%s]\\n' *.c 'no*match'", 60),
             "[B.c]\n[a.c]\n[b.c]\n[sp ace.c]\n[no*match]\n");
  EXPECT_EQ (shell_->Run ("printf 'b\\na\\n' | sort | tr a-z A-Z", 60),
             "A\nB\n");
  EXPECT_TRUE (shell_->StartJob ("sh -c 'echo started; exec sleep 60'", 60));
  shell_->Type ("\x1a");
  shell_->ReadUntil (kPrompt, 60);
  shell_->Type ("fg\n");
  shell_->ReadUntil ("sleep 60'\n", 60);
  shell_->Type ("\x03");
  shell_->ReadUntil (kPrompt, 60);
  EXPECT_EQ (shell_->Run ("cd /nonexistent", 60),
             "kov-shell: cd: /nonexistent: No such file or directory\n");
  // The reader's paths: redirections (each with its file vector, typed
  // copy and array), syntax errors, empty lines, a vector grown past its
  // first block, and multibyte characters (the shell runs in C.UTF-8).
  const struct {
    const char *line, *expected;
  } lines[] = {
      {"echo a > out1", ""},
      {"cat < out1", "a\n"},
      {"echo b >> out1", ""},
      {"echo b 2>e1 | cat < out1 2>> e1", "a\nb\n"},
      {"echo a ||", "kov-shell: syntax error: empty command in pipeline\n"},
      {"echo a > > b", "kov-shell: syntax error: redirection without a file\n"},
      {"echo 'a", "kov-shell: syntax error: unterminated quote\n"},
      {"", ""},
      {"", ""},
      {"echo 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
       "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n"},
      {"echo \u00e9 '\u00e9' \\\u00e9", "\u00e9 \u00e9 \u00e9\n"},
  };
  for (const auto &l : lines)
    EXPECT_EQ (shell_->Run (l.line, 60), l.expected) << l.line;
  EXPECT_EQ (shell_->EndOfInput (60), 0) << kov_test::Slurp (log);
  EXPECT_EQ (kov_test::Slurp (log), "");
}
#endif

} // namespace
