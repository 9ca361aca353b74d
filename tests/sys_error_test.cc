// Error reports: the caller's message, then at once the text of errno as it
// was on entry, then a newline, on standard error.
#include <kov/kov-sys-utils.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST (SysError, MessageThenErrorText)
{
  struct Case {
    int error;
    std::string (*report) ();
    const char *expected;
  };
  const Case cases[] = {
      {ENOENT,
       [] {
         kov_test::StderrCapture capture;
         kov_sys_error ("opening %s failed: ", "/x");
         return capture.Take ();
       },
       "opening /x failed: No such file or directory\n"},
      // No separator of its own between the message and the error text.
      {EINVAL,
       [] {
         kov_test::StderrCapture capture;
         kov_sys_error ("sigaction failed for signal %d", 2);
         return capture.Take ();
       },
       "sigaction failed for signal 2Invalid argument\n"},
      // A message ending in a newline makes a two-line report.
      {EACCES,
       [] {
         kov_test::StderrCapture capture;
         kov_sys_error ("glob failed: %d\n", 2);
         return capture.Take ();
       },
       "glob failed: 2\nPermission denied\n"},
      {12345,
       [] {
         kov_test::StderrCapture capture;
         kov_sys_error ("odd: ");
         return capture.Take ();
       },
       "odd: Unknown error 12345\n"},
  };
  for (const Case &c : cases) {
    errno = c.error;
    EXPECT_EQ (c.report (), c.expected);
  }
}

// A stream whose writes succeed but leave errno changed, standing in for
// output that disturbs errno.
std::string written;

ssize_t
WriteAndClobberErrno (void *, const char *buf, size_t size)
{
  written.append (buf, size);
  errno = EIO;
  return static_cast<ssize_t> (size);
}

TEST (SysError, ReportsErrnoOnEntryEvenIfWritingChangesIt)
{
  cookie_io_functions_t io{};
  io.write = WriteAndClobberErrno;
  FILE *clobbering = fopencookie (nullptr, "w", io);
  ASSERT_NE (clobbering, nullptr);
  setvbuf (clobbering, nullptr, _IONBF, 0);
  FILE *saved = stderr;
  stderr = clobbering;
  written.clear ();
  errno = ENOENT;
  kov_sys_error ("open %s: ", "f");
  stderr = saved;
  fclose (clobbering);
  EXPECT_EQ (written, "open f: No such file or directory\n");
}

TEST (SysErrorDeathTest, FatalReportExitsWithStatusOne)
{
  EXPECT_EXIT (
      {
        errno = ENOENT;
        kov_sys_fatal_error ("tcgetattr failed: ");
      },
      testing::ExitedWithCode (1),
      "^" +
          kov_test::Literal ("tcgetattr failed: No such file or directory\n") +
          "$");
}

TEST (SysErrorDeathTest, FatalReportRunsExitHandlers)
{
  EXPECT_EXIT (
      {
        atexit ([] { fputs ("exit handler ran\n", stderr); });
        errno = EPERM;
        kov_sys_fatal_error ("sigaction failed for signal %d", 9);
      },
      testing::ExitedWithCode (1),
      "^" +
          kov_test::Literal ("sigaction failed for signal 9Operation not "
                             "permitted\nexit handler ran\n") +
          "$");
}

// Reports from threads at once never interleave: each is one line.
TEST (SysError, AReportIsOneLineWhicheverThreadWritesIt)
{
  kov_test::StderrCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back ([] {
      for (int i = 0; i < 500; i++) {
        errno = ENOMEM;
        kov_sys_error ("word expansion failed: ");
      }
    });
  for (std::thread &t : threads)
    t.join ();
  std::istringstream lines (capture.Take ());
  int count = 0;
  for (std::string line; std::getline (lines, line); count++)
    ASSERT_EQ (line, "word expansion failed: Cannot allocate memory")
        << "line " << count;
  EXPECT_EQ (count, 8 * 500);
}

} // namespace
