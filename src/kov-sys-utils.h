/* System utilities shared by the host shell and its plug-ins.

   Error reports: a failed system call is reported on standard error as the
   caller's printf-style message followed at once by the text of errno and a
   newline.  No separator is inserted: a caller that wants one ends its format
   with ": ".  errno is read and converted before anything is written, so the
   report names the error the caller's call left, not one the output caused.
   The message and the error text are two writes to the unbuffered standard
   error, so reports of concurrent threads or processes may interleave.  */

#ifndef KOV_SYS_UTILS_H
#define KOV_SYS_UTILS_H

#ifndef KOV_API
#define KOV_API __attribute__ ((visibility ("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Reports a failure and returns; the caller goes on.
   Example: kov_sys_error ("open %s: ", path) after a failed open writes
   "open /x: No such file or directory\n".  */
KOV_API void kov_sys_error (const char *fmt, ...)
    __attribute__ ((format (printf, 1, 2)));

/* Reports a failure like kov_sys_error, then ends the process with exit (1),
   so exit handlers run and standard streams are flushed.  */
KOV_API void kov_sys_fatal_error (const char *fmt, ...)
    __attribute__ ((format (printf, 1, 2), noreturn));

#ifdef __cplusplus
}
#endif

#endif /* KOV_SYS_UTILS_H */
