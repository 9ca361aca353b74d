// An interposer of malloc, free, strdup, glob, globfree, mmap, mprotect,
// munmap, getcontext and swapcontext for a test program that loads the
// module: the program exports them (ENABLE_EXPORTS), so they stand in for
// the C library's in the module.  A test can make any one allocation of an
// expansion fail, make glob fail on a chosen word, count the blocks left
// allocated, make the mapping of a stack fail (at once or after some
// mappings), see the sizes mapped, check that every mapping is unmapped
// exactly, make a switch through contexts fail, and have glob's result
// array end against an inaccessible page.  Allocations made inside glob
// itself are neither failed nor counted: their failure comes back as a glob
// result, and globfree releases them.  The blocks themselves come from the next
// malloc in line (the C library's, or a sanitizer's or valgrind's when one is
// there), and strdup is interposed too because a sanitizer's own strdup would
// bypass this malloc.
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
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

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
// The calls of glob, those that found their stack misaligned, and the
// address of the frame of the last call on `watched_word`.
std::atomic<int> globs, misaligned_globs;
const char *watched_word;
std::atomic<uintptr_t> watched_frame;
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
using mmap_fn = void *(*)(void *, size_t, int, int, int, off_t);
using mprotect_fn = int (*) (void *, size_t, int);
using munmap_fn = int (*) (void *, size_t);

namespace fault {
// While set, mmap or mprotect fails with ENOMEM.  While mmap_successes_left
// is not negative, that many more calls of mmap succeed, and the rest fail.
bool mmap_fails;
bool mprotect_fails;
long mmap_successes_left = -1;
// The mappings made and not yet unmapped, while `tracking_maps`; an munmap
// that is not exactly one of them counts in `stray_unmaps`.
bool tracking_maps;
struct Mapping {
  void *start;
  size_t length;
};
Mapping maps[64];
size_t nmaps;
long mapped, stray_unmaps;
// The last mapping made, and the last range made readable and writable.
Mapping last_mapped, last_protected;
// While set, a successful glob's array of names ends against an
// inaccessible page (its terminator the last pointer before it).
bool guard_results;
} // namespace fault

template <typename Fn>
Fn
Next (const char *name)
{
  return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

extern "C" void *
mmap (void *start, size_t length, int prot, int flags, int fd,
      off_t offset) noexcept
{
  static mmap_fn real = Next<mmap_fn> ("mmap");
  if (fault::mmap_fails || fault::mmap_successes_left == 0) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  if (fault::mmap_successes_left > 0)
    fault::mmap_successes_left--;
  void *p = real (start, length, prot, flags, fd, offset);
  if (p != MAP_FAILED)
    fault::last_mapped = {p, length};
  if (fault::tracking_maps && p != MAP_FAILED) {
    if (fault::nmaps == sizeof fault::maps / sizeof *fault::maps)
      abort ();
    fault::maps[fault::nmaps++] = {p, length};
    fault::mapped++;
  }
  return p;
}

extern "C" int
mprotect (void *start, size_t length, int prot) noexcept
{
  static mprotect_fn real = Next<mprotect_fn> ("mprotect");
  if (fault::mprotect_fails) {
    errno = ENOMEM;
    return -1;
  }
  int rc = real (start, length, prot);
  if (rc == 0 && prot == (PROT_READ | PROT_WRITE))
    fault::last_protected = {start, length};
  return rc;
}

extern "C" int
munmap (void *start, size_t length) noexcept
{
  static munmap_fn real = Next<munmap_fn> ("munmap");
  if (fault::tracking_maps) {
    size_t i = 0;
    while (i < fault::nmaps &&
           (fault::maps[i].start != start || fault::maps[i].length != length))
      i++;
    if (i == fault::nmaps)
      fault::stray_unmaps++;
    else
      fault::maps[i] = fault::maps[--fault::nmaps];
  }
  return real (start, length);
}

namespace fault {
// The calls of getcontext and swapcontext, and whether they fail.
std::atomic<int> contexts;
bool getcontext_fails, swapcontext_fails;
} // namespace fault

// Both return into this frame, which is live whenever they do: getcontext's
// saved context is only the template of a new one, and swapcontext's is
// resumed while the call is still on the stack.
extern "C" int
getcontext (ucontext_t *context) noexcept
{
  static int (*real) (ucontext_t *) =
      Next<int (*) (ucontext_t *)> ("getcontext");
  fault::contexts++;
  if (fault::getcontext_fails) {
    errno = ENOMEM;
    return -1;
  }
  return real (context);
}

extern "C" int
swapcontext (ucontext_t *from, const ucontext_t *to) noexcept
{
  static int (*real) (ucontext_t *, const ucontext_t *) =
      Next<int (*) (ucontext_t *, const ucontext_t *)> ("swapcontext");
  fault::contexts++;
  if (fault::swapcontext_fails) {
    errno = ENOMEM;
    return -1;
  }
  return real (from, to);
}

namespace fault {
// A result's array moved against an inaccessible page, and where glob's
// own array went meanwhile.
struct Guarded {
  char **array;
  char **original;
  char *region;
  size_t size;
};
Guarded guarded[8];
size_t nguarded;

void
GuardResult (glob_t *g)
{
  static mmap_fn real_mmap = Next<mmap_fn> ("mmap");
  static mprotect_fn real_mprotect = Next<mprotect_fn> ("mprotect");
  size_t page = static_cast<size_t> (sysconf (_SC_PAGESIZE));
  size_t bytes = (g->gl_offs + g->gl_pathc + 1) * sizeof (char *);
  size_t size = (bytes + page - 1) / page * page + page;
  char *region =
      static_cast<char *> (real_mmap (nullptr, size, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (region == MAP_FAILED ||
      real_mprotect (region + size - page, page, PROT_NONE) != 0 ||
      nguarded == sizeof guarded / sizeof *guarded)
    abort ();
  char **array = reinterpret_cast<char **> (region + size - page - bytes);
  memcpy (array, g->gl_pathv, bytes);
  guarded[nguarded++] = {array, g->gl_pathv, region, size};
  g->gl_pathv = array;
}
} // namespace fault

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
  // The frame's address: 16-byte aligned only when the stack pointer was
  // aligned as the ABI has it at the call, and on the real stack even where
  // a sanitizer keeps locals elsewhere.  Read back through a volatile, so
  // that the compiler cannot take the alignment for granted.
  volatile uintptr_t address =
      reinterpret_cast<uintptr_t> (__builtin_frame_address (0));
  uintptr_t frame = address;
  fault::globs++;
  fault::misaligned_globs += frame % 16 != 0;
  if (fault::watched_word != nullptr &&
      strcmp (pattern, fault::watched_word) == 0)
    fault::watched_frame = frame;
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
  if (rc == 0 && fault::guard_results)
    fault::GuardResult (result);
  return rc;
}

extern "C" void
globfree (glob_t *g) noexcept
{
  static void (*real) (glob_t *) = Next<void (*) (glob_t *)> ("globfree");
  static munmap_fn real_munmap = Next<munmap_fn> ("munmap");
  for (size_t i = 0; i < fault::nguarded; i++)
    if (fault::guarded[i].array == g->gl_pathv) {
      g->gl_pathv = fault::guarded[i].original;
      real_munmap (fault::guarded[i].region, fault::guarded[i].size);
      fault::guarded[i] = fault::guarded[--fault::nguarded];
      break;
    }
  real (g);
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
