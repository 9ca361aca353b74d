/* Preloaded into a program (LD_PRELOAD), fails one of the allocations that
   the program's own code asks for: the KOV_FAIL_ALLOC_AT'th call of malloc,
   calloc or realloc made directly from the main executable (counted from
   0), which then returns NULL with errno ENOMEM.  The C library's own
   allocations, and those of other libraries, are left alone.  Without the
   variable, nothing fails.  When the program exits, the count of its own
   allocations is written to the file KOV_FAIL_ALLOC_COUNT names, if any,
   so that a sweep knows where to stop.  */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void *__libc_malloc (size_t size);
void *__libc_calloc (size_t count, size_t size);
void *__libc_realloc (void *block, size_t size);

static uintptr_t program_start, program_end;
static long calls, fail_at = -2;

static int
find_program (struct dl_phdr_info *info, size_t size, void *data)
{
  (void)size, (void)data;
  /* The first object is the main program.  */
  for (int i = 0; i < info->dlpi_phnum; i++)
    if (info->dlpi_phdr[i].p_type == PT_LOAD) {
      uintptr_t start = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
      uintptr_t end = start + info->dlpi_phdr[i].p_memsz;
      if (program_start == 0 || start < program_start)
        program_start = start;
      if (end > program_end)
        program_end = end;
    }
  return 1;
}

static void
write_count (void)
{
  const char *path = getenv ("KOV_FAIL_ALLOC_COUNT");
  if (path == NULL)
    return;
  char text[32];
  int n = snprintf (text, sizeof text, "%ld\n", calls);
  int f = open (path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (f >= 0) {
    if (write (f, text, (size_t)n) != n)
      n = 0;
    close (f);
  }
}

/* Whether the call from CALLER fails.  */
static int
fails (void *caller)
{
  if (fail_at == -2) {
    const char *at = getenv ("KOV_FAIL_ALLOC_AT");
    fail_at = at != NULL ? atol (at) : -1;
    dl_iterate_phdr (find_program, NULL);
    atexit (write_count);
  }
  uintptr_t from = (uintptr_t)caller;
  if (from < program_start || from >= program_end)
    return 0;
  if (calls++ != fail_at)
    return 0;
  errno = ENOMEM;
  return 1;
}

void *
malloc (size_t size)
{
  return fails (__builtin_return_address (0)) ? NULL : __libc_malloc (size);
}

void *
calloc (size_t count, size_t size)
{
  return fails (__builtin_return_address (0)) ? NULL
                                              : __libc_calloc (count, size);
}

void *
realloc (void *block, size_t size)
{
  return fails (__builtin_return_address (0)) ? NULL
                                              : __libc_realloc (block, size);
}
