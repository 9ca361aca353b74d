// The terminal service on a real pseudo-terminal, and the signal helpers.
// Every case that touches the terminal runs in a child process (a death
// test): the service's state is process-wide and set once.
//
// This program exports a sigprocmask that can be made to fail, standing in
// for the C library's in the module.
#include <kov/kov-sys-utils.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace fault {
bool sigprocmask_fails;
}

extern "C" int
sigprocmask (int how, const sigset_t *set, sigset_t *oldset) noexcept
{
  using sigprocmask_fn = int (*) (int, const sigset_t *, sigset_t *);
  static sigprocmask_fn real =
      reinterpret_cast<sigprocmask_fn> (dlsym (RTLD_NEXT, "sigprocmask"));
  if (fault::sigprocmask_fails) {
    errno = EINVAL;
    return -1;
  }
  return real (how, set, oldset);
}

namespace {

using kov_test::AssertionFailure;
using kov_test::Literal;

// In a death test's child: report a failed check and leave with status 2.
#define REQUIRE(cond)                                                          \
  do                                                                           \
    if (!(cond)) {                                                             \
      fprintf (stderr, "check failed at line %d: %s\n", __LINE__, #cond);      \
      _exit (2);                                                               \
    }                                                                          \
  while (0)

// tcgetsid, with its answer defined for valgrind, which does not know the
// TIOCGSID ioctl and would leave the C library's result uninitialised.
pid_t
SessionOf (int fd)
{
  pid_t sid = -1;
  return ioctl (fd, TIOCGSID, &sid) == 0 ? sid : -1;
}

// Under qemu-user, which passes TIOCGSID on without converting its answer
// (seen: a session of 251658240): the session checks hold on real machines
// alone.
bool
Emulated ()
{
  return getenv ("KOV_TEST_EMULATOR") != nullptr;
}

// Makes this process the leader of a new session whose controlling terminal
// is the slave of a new pseudo-terminal; returns the slave's descriptor.
int
NewSessionOnPty ()
{
  int master = posix_openpt (O_RDWR | O_NOCTTY);
  REQUIRE (master >= 0);
  REQUIRE (grantpt (master) == 0 && unlockpt (master) == 0);
  const char *name = ptsname (master);
  REQUIRE (name != nullptr);
  REQUIRE (setsid () != -1);
  // A session leader without a terminal acquires the first it opens.
  int slave = open (name, O_RDWR);
  REQUIRE (slave >= 0);
  REQUIRE (Emulated () || SessionOf (slave) == getpid ());
  return slave;
}

bool
SameAttributes (const struct termios &a, const struct termios &b)
{
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         memcmp (a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed (&a) == cfgetispeed (&b) &&
         cfgetospeed (&a) == cfgetospeed (&b);
}

void
SaveAndRestoreOnAPty ()
{
  int slave = NewSessionOnPty ();
  // Standard input from a file makes no difference.
  int file = open ("/dev/null", O_RDONLY);
  REQUIRE (file >= 0 && dup2 (file, 0) == 0);

  struct termios before;
  REQUIRE (tcgetattr (slave, &before) == 0);
  REQUIRE (before.c_lflag & ECHO);
  struct termios *saved = kov_sys_tty_init ();
  REQUIRE (saved != nullptr);
  REQUIRE (SameAttributes (*saved, before));

  int fd = kov_sys_tty_getfd ();
  REQUIRE (fd >= 0 && fd != 0 && fd != slave);
  REQUIRE (kov_sys_tty_getfd () == fd && kov_sys_tty_getfd () == fd);
  // This session's terminal: the pty.
  REQUIRE (isatty (fd) && (Emulated () || SessionOf (fd) == getpid ()));
  REQUIRE ((fcntl (fd, F_GETFL) & O_ACCMODE) == O_RDWR);

  // Echo off from elsewhere: save sees it, restore undoes it.
  struct termios quiet = before;
  quiet.c_lflag &= ~(ECHO | ICANON);
  REQUIRE (tcsetattr (slave, TCSANOW, &quiet) == 0);
  struct termios now;
  kov_sys_tty_save (&now);
  REQUIRE (!(now.c_lflag & ECHO) && !(now.c_lflag & ICANON));
  REQUIRE (SameAttributes (*saved, before)); // the saved record is kept

  kov_sys_tty_restore (saved);
  struct termios after;
  REQUIRE (tcgetattr (slave, &after) == 0);
  REQUIRE (SameAttributes (after, before));

  // A record of the caller's own is applied just the same.
  kov_sys_tty_restore (&now);
  REQUIRE (tcgetattr (slave, &after) == 0);
  REQUIRE (!(after.c_lflag & ECHO));
  exit (0);
}

TEST (TtyDeathTest, InitSavesAndRestoreBringsTheAttributesBack)
{
  EXPECT_EXIT (SaveAndRestoreOnAPty (), testing::ExitedWithCode (0), "^$");
}

TEST (TtyDeathTest, SecondInitAborts)
{
  EXPECT_DEATH (
      {
        NewSessionOnPty ();
        kov_sys_tty_init ();
        kov_sys_tty_init ();
      },
      AssertionFailure (
          "kov-sys-utils.cc", "kov_sys_tty_init",
          "terminal_fd == -1 || !!!\"kov_sys_tty_init already called\""));
}

TEST (TtyDeathTest, GetfdBeforeInitAborts)
{
  EXPECT_DEATH (
      kov_sys_tty_getfd (),
      AssertionFailure (
          "kov-sys-utils.cc", "kov_sys_tty_getfd",
          "terminal_fd != -1 || !!!\"kov_sys_tty_init() must be called\""));
}

TEST (TtyDeathTest, NoControllingTerminalIsFatal)
{
  EXPECT_EXIT (
      {
        REQUIRE (setsid () != -1); // a new session has no terminal
        kov_sys_tty_init ();
      },
      testing::ExitedWithCode (1),
      "^" +
          Literal (std::string ("opening controlling terminal ") +
                   ctermid (nullptr) + " failed: No such device or address\n") +
          "$");
}

TEST (TtyDeathTest, SaveAndRestoreBeforeInitAreFatal)
{
  EXPECT_EXIT (
      {
        struct termios t;
        kov_sys_tty_save (&t);
      },
      testing::ExitedWithCode (1),
      "^" + Literal ("tcgetattr failed: Bad file descriptor\n") + "$");
  EXPECT_EXIT (
      {
        struct termios t {};
        kov_sys_tty_restore (&t);
      },
      testing::ExitedWithCode (1),
      "^" +
          Literal ("could not restore tty attributes tcsetattr: Bad file "
                   "descriptor\n") +
          "$");
}

// ---- Signals ----

TEST (Signals, BlockAndUnblockAnswerThePreviousState)
{
  // Successful mask calls report nothing.
  kov_test::StderrCapture capture;
  ASSERT_FALSE (kov_signal_is_blocked (SIGUSR1));
  EXPECT_FALSE (kov_signal_block (SIGUSR1));
  EXPECT_TRUE (kov_signal_is_blocked (SIGUSR1));
  EXPECT_TRUE (kov_signal_block (SIGUSR1));
  EXPECT_TRUE (kov_signal_is_blocked (SIGUSR1));
  EXPECT_TRUE (kov_signal_unblock (SIGUSR1));
  EXPECT_FALSE (kov_signal_is_blocked (SIGUSR1));
  EXPECT_FALSE (kov_signal_unblock (SIGUSR1));
  // Only the one signal changes.
  EXPECT_FALSE (kov_signal_block (SIGUSR2));
  EXPECT_FALSE (kov_signal_is_blocked (SIGUSR1));
  EXPECT_TRUE (kov_signal_unblock (SIGUSR2));
  EXPECT_EQ (capture.Take (), "");
}

TEST (Signals, InvalidSignalNumbersAreNeverBlocked)
{
  for (int sig : {0, -1, 100000}) {
    EXPECT_FALSE (kov_signal_is_blocked (sig)) << sig;
    EXPECT_FALSE (kov_signal_block (sig)) << sig;
    EXPECT_FALSE (kov_signal_unblock (sig)) << sig;
  }
}

TEST (Signals, FailedMaskCallIsReportedAndAnswersFalse)
{
  // Blocked in fact, so an answer read from the real mask would be true.
  kov_signal_block (SIGUSR1);
  kov_test::StderrCapture capture;
  fault::sigprocmask_fails = true;
  bool is_blocked = kov_signal_is_blocked (SIGUSR1);
  bool block = kov_signal_block (SIGUSR1);
  bool unblock = kov_signal_unblock (SIGUSR1);
  fault::sigprocmask_fails = false;
  std::string report = capture.Take ();
  kov_signal_unblock (SIGUSR1);
  EXPECT_FALSE (is_blocked);
  EXPECT_FALSE (block);
  EXPECT_FALSE (unblock);
  // The signal and how, as numbers: 10/0 and 10/1 on most architectures;
  // MIPS numbers both otherwise.
  const std::string usr1 = std::to_string (SIGUSR1);
  EXPECT_EQ (report, "sigprocmask failed while retrieving current maskInvalid "
                     "argument\n"
                     "sigprocmask failed for " +
                         usr1 + "/" + std::to_string (SIG_BLOCK) +
                         "Invalid argument\n"
                         "sigprocmask failed for " +
                         usr1 + "/" + std::to_string (SIG_UNBLOCK) +
                         "Invalid argument\n");
}

volatile sig_atomic_t handled_sig;
volatile sig_atomic_t info_sig;
volatile sig_atomic_t info_code;

void
Record (int sig, siginfo_t *info, void *)
{
  handled_sig = sig;
  info_sig = info != nullptr ? info->si_signo : -1;
  info_code = info != nullptr ? info->si_code : 0;
}

TEST (Signals, HandlerGetsSiginfoWithTheFixedFlags)
{
  struct sigaction old;
  ASSERT_EQ (sigaction (SIGUSR2, nullptr, &old), 0);
  kov_signal_sethandler (SIGUSR2, Record);

  struct sigaction installed;
  ASSERT_EQ (sigaction (SIGUSR2, nullptr, &installed), 0);
  // The kernel also reports the C library's own restorer flag.
  const int restorer = 0x04000000;
  EXPECT_EQ (installed.sa_flags & ~restorer, SA_RESTART | SA_SIGINFO);
#if !defined(__mips__)
  // The value a host sees, where Linux's generic flag values apply.
  EXPECT_EQ (installed.sa_flags & ~restorer, 0x10000004);
#endif
  EXPECT_EQ (installed.sa_sigaction, Record);
  EXPECT_TRUE (sigisemptyset (&installed.sa_mask));

  handled_sig = 0;
  raise (SIGUSR2);
  EXPECT_EQ (handled_sig, SIGUSR2);
  EXPECT_EQ (info_sig, SIGUSR2);
  EXPECT_EQ (info_code, SI_TKILL);
  // Still installed after it ran.
  handled_sig = 0;
  raise (SIGUSR2);
  EXPECT_EQ (handled_sig, SIGUSR2);
  sigaction (SIGUSR2, &old, nullptr);
}

TEST (SignalsDeathTest, UncatchableSignalIsFatal)
{
  EXPECT_EXIT (
      kov_signal_sethandler (SIGKILL, Record), testing::ExitedWithCode (1),
      "^" + Literal ("sigaction failed for signal 9Invalid argument\n") + "$");
}

} // namespace
