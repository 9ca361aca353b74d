#include "kov-sys-utils.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

// The checks are part of the module as built, whatever the build type.
#undef NDEBUG
#include <assert.h>

// Revision identification, expanded by git on checkout; `used` keeps it in
// the built object although nothing refers to it.
// clang-format off
[[gnu::used]] static const char rcsid[] = "$Id$";
// clang-format on

// The XSI strerror_r, which always fills the caller's buffer and returns an
// int.  <string.h> under _GNU_SOURCE (which g++ always defines) declares the
// GNU variant instead, which may return a static string and leave the buffer
// untouched; glibc exports the XSI one under this name, reserved as the C
// library's own.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int __xpg_strerror_r (int errnum, char *buf, size_t buflen);

[[gnu::format (printf, 1, 0)]] static void
vkov_sys_error (const char *fmt, va_list ap)
{
  // Converted first: writing the message may change errno.  The buffer starts
  // empty so that it holds a string even if the conversion writes nothing.
  char errmsg[1024] = "";
  __xpg_strerror_r (errno, errmsg, sizeof errmsg);
  // One report is one line: the stream's lock, held across both writes,
  // keeps another thread's report from coming between them.
  // A report that cannot be written has nowhere else to go.
  flockfile (stderr);
  (void)vfprintf (stderr, fmt, ap);
  (void)fprintf (stderr, "%s\n", errmsg);
  funlockfile (stderr);
}

void
kov_sys_error (const char *fmt, ...)
{
  va_list ap;
  va_start (ap, fmt);
  vkov_sys_error (fmt, ap);
  va_end (ap);
}

void
kov_sys_fatal_error (const char *fmt, ...)
{
  va_list ap;
  va_start (ap, fmt);
  vkov_sys_error (fmt, ap);
  va_end (ap);
  exit (1);
}

// The controlling terminal, opened once for the life of the process, and
// the attributes it had then.
static int terminal_fd = -1;
static struct termios saved_tty_state;

struct termios *
kov_sys_tty_init (void)
{
  assert (terminal_fd == -1 || !!!"kov_sys_tty_init already called");
  // By path, not through an inherited descriptor such as standard input.
  const char *path = ctermid (NULL);
  terminal_fd = open (path, O_RDWR);
  if (terminal_fd == -1)
    kov_sys_fatal_error ("opening controlling terminal %s failed: ", path);
  kov_sys_tty_save (&saved_tty_state);
  return &saved_tty_state;
}

void
kov_sys_tty_save (struct termios *saved_tty_state)
{
  if (tcgetattr (terminal_fd, saved_tty_state) == -1)
    kov_sys_fatal_error ("tcgetattr failed: ");
}

void
kov_sys_tty_restore (struct termios *saved_tty_state)
{
  if (tcsetattr (terminal_fd, TCSADRAIN, saved_tty_state) == -1)
    kov_sys_fatal_error ("could not restore tty attributes tcsetattr: ");
}

int
kov_sys_tty_getfd (void)
{
  assert (terminal_fd != -1 || !!!"kov_sys_tty_init() must be called");
  return terminal_fd;
}

// The answers read sets that start empty, so a failed sigprocmask answers
// false rather than from an unfilled set; and sigismember's -1 for an
// invalid signal number is no "yes".

bool
kov_signal_is_blocked (int sig)
{
  sigset_t mask;
  sigemptyset (&mask);
  if (sigprocmask (SIG_BLOCK, NULL, &mask) == -1)
    kov_sys_error ("sigprocmask failed while retrieving current mask");
  return sigismember (&mask, sig) == 1;
}

// Blocks or unblocks (HOW) SIG alone; answers whether it was blocked before.
static bool
mask_signal (int sig, int how)
{
  sigset_t mask, omask;
  sigemptyset (&mask);
  sigaddset (&mask, sig);
  sigemptyset (&omask);
  if (sigprocmask (how, &mask, &omask) != 0)
    kov_sys_error ("sigprocmask failed for %d/%d", sig, how);
  return sigismember (&omask, sig) == 1;
}

bool
kov_signal_block (int sig)
{
  return mask_signal (sig, SIG_BLOCK);
}

bool
kov_signal_unblock (int sig)
{
  return mask_signal (sig, SIG_UNBLOCK);
}

void
kov_signal_sethandler (int sig, sa_sigaction_t handler)
{
  sigset_t emptymask;
  sigemptyset (&emptymask);
  struct sigaction sa;
  memset (&sa, 0, sizeof sa);
  sa.sa_sigaction = handler;
  sa.sa_mask = emptymask;
  sa.sa_flags = SA_RESTART | SA_SIGINFO;
  if (sigaction (sig, &sa, NULL) != 0)
    kov_sys_fatal_error ("sigaction failed for signal %d", sig);
}
