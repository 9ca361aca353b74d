#include "kov-sys-utils.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

// Revision identification, expanded by git on checkout; `used` keeps it in
// the built object although nothing refers to it.
[[gnu::used]] static const char rcsid[] = "$Id$";

// The XSI strerror_r, which always fills the caller's buffer and returns an
// int.  <string.h> under _GNU_SOURCE (which g++ always defines) declares the
// GNU variant instead, which may return a static string and leave the buffer
// untouched; glibc exports the XSI one under this name.
extern "C" int __xpg_strerror_r (int errnum, char *buf, size_t buflen);

[[gnu::format (printf, 1, 0)]] static void
vkov_sys_error (const char *fmt, va_list ap)
{
  // Converted first: writing the message may change errno.  The buffer starts
  // empty so that it holds a string even if the conversion writes nothing.
  char errmsg[1024] = "";
  __xpg_strerror_r (errno, errmsg, sizeof errmsg);
  vfprintf (stderr, fmt, ap);
  fprintf (stderr, "%s\n", errmsg);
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
