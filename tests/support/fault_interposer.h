// An interposer of malloc, free, strdup and glob for a test program that
// loads the module: the program exports them (ENABLE_EXPORTS), so they stand
// in for the C library's in the module.  A test can make any one allocation
// of an expansion fail, make glob fail on a chosen word, and count the blocks
// left allocated.  Allocations made inside glob itself are neither failed
// nor counted: their failure comes back as a glob result, and globfree
// releases them.  The blocks themselves come from the next malloc in line
// (the C library's, or a sanitizer's or valgrind's when one is there), and
// strdup is interposed too because a sanitizer's own strdup would bypass
// this malloc.
//
// Include it in one translation unit of the program: it defines the
// functions.
#ifndef KOV_FAULT_INTERPOSER_H
#define KOV_FAULT_INTERPOSER_H

#include <dlfcn.h>
#include <errno.h>
#include <glob.h>
#include <obstack.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace next {
void *(*malloc) (size_t);
void (*free) (void *);
// dlsym may allocate while it looks them up: those blocks come from here.
alignas (16) char bootstrap[4096];
size_t bootstrap_used;
bool resolving;

void
Resolve ()
{
  resolving = true;
  malloc = reinterpret_cast<void *(*)(size_t)> (dlsym (RTLD_NEXT, "malloc"));
  free = reinterpret_cast<void (*) (void *)> (dlsym (RTLD_NEXT, "free"));
  resolving = false;
  if (malloc == nullptr || free == nullptr)
    abort ();
}

void *
Malloc (size_t size)
{
  if (malloc == nullptr) {
    if (resolving) {
      size_t start = (bootstrap_used + 15) & ~size_t{15};
      if (start + size > sizeof bootstrap)
        abort ();
      bootstrap_used = start + size;
      return bootstrap + start;
    }
    Resolve ();
  }
  return malloc (size);
}

void
Free (void *block)
{
  char *p = static_cast<char *> (block);
  if (p >= bootstrap && p < bootstrap + sizeof bootstrap)
    return;
  if (free == nullptr)
    Resolve ();
  free (block);
}
} // namespace next

namespace fault {
// Allocations outside glob of at least `min_size` bytes while `armed`, and
// which of them fails (-1: none).  A failing allocation sets errno to ENOMEM
// unless `leave_errno`: a host's allocator need not set it.
bool armed;
long seen;
long fail_at = -1;
size_t min_size;
bool leave_errno;
thread_local int in_glob;
// obstack's failure handler as glob last saw it, that is, while the hook ran.
std::atomic<void (*) (void)> handler_in_glob;
// glob fails with `glob_code` and errno `glob_errno` on this word.
const char *glob_failing_word;
int glob_code;
int glob_errno;

// The blocks from malloc outside glob that are not yet freed, while
// `tracking`.
bool tracking;
void *live[8192];
size_t nlive;

void
Untrack (void *block)
{
  for (size_t i = 0; i < nlive; i++)
    if (live[i] == block) {
      live[i] = live[--nlive];
      return;
    }
}
} // namespace fault

extern "C" void *
malloc (size_t size) noexcept
{
  if (fault::in_glob > 0)
    return next::Malloc (size);
  if (fault::armed && size >= fault::min_size &&
      fault::seen++ == fault::fail_at) {
    if (!fault::leave_errno)
      errno = ENOMEM;
    return nullptr;
  }
  void *block = next::Malloc (size);
  if (fault::tracking && block != nullptr) {
    if (fault::nlive == sizeof fault::live / sizeof *fault::live)
      abort ();
    fault::live[fault::nlive++] = block;
  }
  return block;
}

extern "C" void
free (void *block) noexcept
{
  if (fault::tracking && block != nullptr)
    fault::Untrack (block);
  next::Free (block);
}

extern "C" char *
strdup (const char *s) noexcept
{
  size_t size = strlen (s) + 1;
  char *copy = static_cast<char *> (malloc (size));
  return copy != nullptr ? static_cast<char *> (memcpy (copy, s, size))
                         : nullptr;
}

using glob_fn = int (*) (const char *, int, int (*) (const char *, int),
                         glob_t *);

// The C library's glob.  Looked up before any leak check, since the lookup
// allocates for good.
glob_fn
RealGlob ()
{
  static glob_fn real = reinterpret_cast<glob_fn> (dlsym (RTLD_NEXT, "glob"));
  return real;
}

extern "C" int
glob (const char *pattern, int flags, int (*errfunc) (const char *, int),
      glob_t *result) noexcept
{
  fault::handler_in_glob = obstack_alloc_failed_handler;
  if (fault::glob_failing_word != nullptr &&
      strcmp (pattern, fault::glob_failing_word) == 0) {
    result->gl_pathc = 0;
    result->gl_pathv = nullptr;
    result->gl_offs = 0;
    errno = fault::glob_errno;
    return fault::glob_code;
  }
  fault::in_glob++;
  int rc = RealGlob () (pattern, flags, errfunc, result);
  fault::in_glob--;
  return rc;
}

namespace kov_test {

// Counts the blocks allocated and not freed during its life.
class LeakCheck {
public:
  LeakCheck ()
  {
    fault::nlive = 0;
    fault::tracking = true;
  }
  ~LeakCheck ()
  {
    fault::tracking = false;
  }
  size_t Unfreed () const
  {
    return fault::nlive;
  }
};

} // namespace kov_test

#endif
