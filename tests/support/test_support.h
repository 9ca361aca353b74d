// Helpers shared by the tests: stderr capture, literal regexes for death
// tests, and a temporary directory tree.
#ifndef KOV_TEST_SUPPORT_H
#define KOV_TEST_SUPPORT_H

#include <fcntl.h>
#include <ftw.h>
#include <locale.h>
#include <wchar.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kov_test {

// Escapes TEXT so that a death test's regex matches it literally.
inline std::string
Literal (const std::string &text)
{
  std::string out;
  for (char c : text) {
    if (std::string ("\\^$.|?*+()[]{}").find (c) != std::string::npos)
      out += '\\';
    out += c;
  }
  return out;
}

// The regex for glibc's report of a failed assert: file, function and the
// condition exactly as written.
inline std::string
AssertionFailure (const std::string &file, const std::string &function,
                  const std::string &condition)
{
  return Literal (file) + ":[0-9]+: .*" + Literal (function) +
         ".*: " + Literal ("Assertion `" + condition + "' failed.");
}

// Redirects file descriptor 2 into a temporary file until Take().
class StderrCapture {
public:
  StderrCapture ()
  {
    fflush (stderr);
    file_ = tmpfile ();
    saved_ = dup (2);
    dup2 (fileno (file_), 2);
  }
  ~StderrCapture ()
  {
    if (file_ != nullptr)
      Take ();
  }
  std::string Take ()
  {
    fflush (stderr);
    dup2 (saved_, 2);
    close (saved_);
    std::string text;
    rewind (file_);
    int c;
    while ((c = getc (file_)) != EOF)
      text += static_cast<char> (c);
    fclose (file_);
    file_ = nullptr;
    return text;
  }

private:
  FILE *file_;
  int saved_;
};

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class TempTree {
public:
  TempTree ()
  {
    const char *tmp = getenv ("TMPDIR");
    std::string templ = std::string (tmp ? tmp : "/tmp") + "/kov-test-XXXXXX";
    std::vector<char> buf (templ.begin (), templ.end ());
    buf.push_back ('\0');
    EXPECT_NE (mkdtemp (buf.data ()), nullptr);
    path_ = buf.data ();
  }
  ~TempTree ()
  {
    // Make every directory searchable again, then remove depth first.
    nftw (path_.c_str (), Restore, 16, FTW_PHYS);
    nftw (path_.c_str (), Remove, 16, FTW_DEPTH | FTW_PHYS);
  }
  const std::string &path () const
  {
    return path_;
  }
  std::string operator/ (const std::string &name) const
  {
    return path_ + "/" + name;
  }
  void File (const std::string &name) const
  {
    int fd = open ((*this / name).c_str (), O_CREAT | O_WRONLY, 0644);
    EXPECT_GE (fd, 0) << name;
    close (fd);
  }
  void Dir (const std::string &name) const
  {
    EXPECT_EQ (mkdir ((*this / name).c_str (), 0755), 0) << name;
  }

private:
  static int Restore (const char *p, const struct stat *, int type,
                      struct FTW *)
  {
    if (type == FTW_D || type == FTW_DNR)
      chmod (p, 0755);
    return 0;
  }
  static int Remove (const char *p, const struct stat *, int, struct FTW *)
  {
    remove (p);
    return 0;
  }
  std::string path_;
};

struct Result {
  int status; // exit status, or -1 when it did not exit normally
  std::string out, err;
};

inline std::string
Slurp (const std::string &path)
{
  std::ifstream in (path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf ();
  return text.str ();
}

// Runs PROGRAM with ARGS in directory DIR under locale LOCALE, capturing
// its standard output and error.  With UNPRIVILEGED, a child of root runs
// as nobody, for whom permissions hold.
inline Result
RunProgram (const std::string &program, const std::vector<std::string> &args,
            const std::string &dir, const char *locale = "C",
            bool unprivileged = false)
{
  TempTree io;
  std::string out = io / "out", err = io / "err";
  pid_t pid = fork ();
  if (pid == 0) {
    std::vector<char *> argv{const_cast<char *> (program.c_str ())};
    for (const std::string &a : args)
      argv.push_back (const_cast<char *> (a.c_str ()));
    argv.push_back (nullptr);
    int o = open (out.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open (err.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2 (o, 1) < 0 || dup2 (e, 2) < 0)
      _exit (127);
    if (unprivileged && geteuid () == 0 &&
        (setgroups (0, nullptr) != 0 || setgid (65534) != 0 ||
         setuid (65534) != 0))
      _exit (127);
    if (chdir (dir.c_str ()) != 0)
      _exit (127);
    setenv ("LC_ALL", locale, 1);
    execv (program.c_str (), argv.data ());
    _exit (127);
  }
  int status;
  waitpid (pid, &status, 0);
  return {WIFEXITED (status) ? WEXITSTATUS (status) : -1, Slurp (out),
          Slurp (err)};
}

// UNIT COUNT times, then TAIL: the deep words of the tests.
inline std::string
Repeat (const std::string &unit, size_t count, const std::string &tail = "")
{
  std::string word;
  for (size_t i = 0; i < count; i++)
    word += unit;
  return word + tail;
}

// Why the zh_TW locale, in BIG5, cannot be used here, or "" when it can:
// it is not installed, or the C library cannot convert BIG5 (a cross
// toolchain's C library may come without its conversion modules).  Leaves
// the C locale set.
inline std::string
Big5Unavailable ()
{
  std::string why;
  if (setlocale (LC_ALL, "zh_TW") == nullptr)
    why = "the zh_TW (BIG5) locale is not installed";
  else {
    mbstate_t state{};
    wchar_t wc;
    if (mbrtowc (&wc, "\xa4\x40", 2, &state) != 2)
      why = "the C library cannot convert BIG5 (no conversion module)";
  }
  setlocale (LC_ALL, "C");
  return why;
}

} // namespace kov_test

#endif
