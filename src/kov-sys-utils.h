/* System utilities shared by the host shell and its plug-ins.

   Error reports: a failed system call is reported on standard error as the
   caller's printf-style message followed at once by the text of errno and a
   newline.  No separator is inserted: a caller that wants one ends its format
   with ": ".  errno is read and converted before anything is written, so the
   report names the error the caller's call left, not one the output caused.
   The message and the error text are written with standard error locked
   (flockfile), so the reports of concurrent threads never interleave;
   those of concurrent processes may.

   Controlling terminal: kov_sys_tty_init opens the process's controlling
   terminal once and remembers its attributes; the save and restore calls
   then read and apply attributes through that one descriptor, which stays
   open for the life of the process (and, opened without close-on-exec, is
   inherited by child processes).  Every failure of the terminal calls ends
   the process with status 1 after a report.  The state is process-global and
   unlocked: initialise it before threads share it.

   Signals: blocking and unblocking act on the calling thread's mask (the
   process mask in a single-threaded host).

   The header compiles in strict ISO C too (-std=c11, no feature-test
   macros); calling sigaction and friends beside it needs POSIX as usual.  */

#ifndef KOV_SYS_UTILS_H
#define KOV_SYS_UTILS_H

#include <signal.h>
#include <stdbool.h>
#include <termios.h>

#ifndef KOV_API
#define KOV_API __attribute__ ((visibility ("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Reports a failure and returns; the caller goes on.
   For instance, kov_sys_error ("open %s: ", path) after a failed open writes
   "open /x: No such file or directory\n".  The report is written with the
   stream locked (flockfile), so reports from threads never interleave.  */
KOV_API void kov_sys_error (const char *fmt, ...)
    __attribute__ ((format (printf, 1, 2)));

/* Reports a failure like kov_sys_error, then ends the process with exit (1),
   so exit handlers run and standard streams are flushed.  */
KOV_API void kov_sys_fatal_error (const char *fmt, ...)
    __attribute__ ((format (printf, 1, 2), noreturn));

/* Opens the controlling terminal (the path ctermid gives, opened
   read-write), saves its attributes and returns the module's record of
   them, which stays valid for the life of the process.  Called exactly once,
   before kov_sys_tty_getfd: a second call aborts on
   `terminal_fd == -1 || !!!"kov_sys_tty_init already called"`.  Standard
   input does not matter: the terminal is reached through its path.  If the
   process has no controlling terminal, reports "opening controlling terminal
   PATH failed: " and the error text, and exits with status 1.  */
KOV_API struct termios *kov_sys_tty_init (void);

/* Reads the terminal's current attributes into SAVED_TTY_STATE; on failure
   reports "tcgetattr failed: " and exits with status 1 (so also when
   kov_sys_tty_init has not run: the descriptor is then -1).  */
KOV_API void kov_sys_tty_save (struct termios *saved_tty_state);

/* Applies SAVED_TTY_STATE to the terminal once all output written so far has
   been transmitted (TCSADRAIN); on failure reports "could not restore tty
   attributes tcsetattr: " and exits with status 1 (so also before
   kov_sys_tty_init).  */
KOV_API void kov_sys_tty_restore (struct termios *saved_tty_state);

/* The terminal's descriptor, the same on every call.  Requires
   kov_sys_tty_init first: aborts on
   `terminal_fd != -1 || !!!"kov_sys_tty_init() must be called"`.  */
KOV_API int kov_sys_tty_getfd (void);

/* A three-argument signal handler.  POSIX's <signal.h> declares siginfo_t
   with SA_SIGINFO; under strict ISO C, where it declares neither, the
   handler's second parameter, the same record, is an opaque pointer.  */
#ifdef SA_SIGINFO
typedef void (*sa_sigaction_t) (int sig, siginfo_t *info, void *context);
#else
typedef void (*sa_sigaction_t) (int sig, void *info, void *context);
#endif

/* True when SIG is in the calling thread's signal mask.  If the mask cannot
   be read, reports "sigprocmask failed while retrieving current mask" and
   the error text, and answers false.  */
KOV_API bool kov_signal_is_blocked (int sig);

/* Add SIG to, or remove it from, the calling thread's signal mask, and
   return whether it was blocked before the call.  If the mask cannot be
   changed, report "sigprocmask failed for SIG/HOW" (HOW: 0 blocking, 1
   unblocking) and the error text, and answer false.  An invalid signal
   number changes nothing and answers false.  After a block that returned
   false, unblock to restore the earlier state; after one that returned true,
   leave the signal blocked.  */
KOV_API bool kov_signal_block (int sig);
KOV_API bool kov_signal_unblock (int sig);

/* Installs HANDLER for SIG with the flags SA_RESTART | SA_SIGINFO and an
   empty mask: the handler receives the siginfo_t record, system calls it
   interrupts are restarted, no other signal is blocked while it runs (SIG
   itself is), and it stays installed after it has run.  The previous action
   is not fetched.  If SIG cannot be caught, reports "sigaction failed for
   signal SIG" and the error text, and exits with status 1.  */
KOV_API void kov_signal_sethandler (int sig, sa_sigaction_t handler);

#ifdef __cplusplus
}
#endif

#endif /* KOV_SYS_UTILS_H */
