/* A host that expands one deep word on a thread of its own whose stack lies
   below the module's mappings, as a host thread's stack may: a debugger
   stopped inside glob must still walk back from the stack the module maps
   for that word to this host's frames.  Usage: thread_host MODULE WORD
   [DIR].  With DIR, the host first makes there a chain of directories d,
   one for each slash of WORD, holding a file x, works in DIR, and checks
   that WORD (such as a run of wildcard components ending in x) expanded to
   the one path d/d/.../x.  Exit status 0 when the word came back (and,
   with DIR, as that path).  */
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <kov/glob_plugin.h>

#include "c_host_support.h"

static module_descriptor *module;
static void (*init) (struct list *);
static void (*push_back) (struct list *, struct list_elem *);
static const char *word;
/* The one path WORD must give, or NULL when any answer will do.  */
static char *expected;

/* Its name is what the debugger's backtrace must reach.  */
static void *
expand_on_host_thread (void *arg)
{
  pipeline_record pipeline;
  command_record cmd;
  (void)arg;
  memset (&cmd, 0, sizeof cmd);
  cmd.argv = malloc (2 * sizeof *cmd.argv);
  if (cmd.argv == NULL || (cmd.argv[0] = strdup (word)) == NULL)
    exit (1);
  cmd.argv[1] = NULL;
  init (&pipeline.commands);
  push_back (&pipeline.commands, &cmd.elem);
  module->process_pipeline (&pipeline);
  check (cmd.argv[0] != NULL, "the word is gone");
  if (expected != NULL && cmd.argv[0] != NULL) {
    check (strcmp (cmd.argv[0], expected) == 0, "the word did not expand");
    check (cmd.argv[1] == NULL, "more than one path came back");
  }
  release_command (&cmd);
  return NULL;
}

int
main (int argc, char **argv)
{
  void *handle, *stack;
  size_t size = (size_t)8 << 20;
  pthread_attr_t attr;
  pthread_t thread;
  host_name = "thread_host";
  if (argc != 3 && argc != 4) {
    fprintf (stderr, "usage: thread_host MODULE WORD [DIR]\n");
    return 2;
  }
  handle = open_module (argv[1]);
  module = symbol (handle, "kov_module");
  *(void **)&init = symbol (handle, "list_init");
  *(void **)&push_back = symbol (handle, "list_push_back");
  word = argv[2];
  if (argc == 4) {
    const char *p;
    size_t depth = 0;
    for (p = word; *p != '\0'; p++)
      depth += *p == '/';
    expected = malloc (2 * depth + 2);
    if (expected == NULL || chdir (argv[3]) != 0)
      return 1;
    FILE *x;
    expected[0] = '\0';
    for (p = word; *p != '\0'; p++)
      if (*p == '/') {
        strcat (expected, "d");
        if (mkdir (expected, 0755) != 0)
          return 1;
        strcat (expected, "/");
      }
    strcat (expected, "x");
    if ((x = fopen (expected, "w")) == NULL || fclose (x) != 0)
      return 1;
  }
  /* Low in the address space, below where mmap places new mappings.  */
  stack = mmap ((void *)(uintptr_t)0x10000000, size, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED || pthread_attr_init (&attr) != 0 ||
      pthread_attr_setstack (&attr, stack, size) != 0 ||
      pthread_create (&thread, &attr, expand_on_host_thread, NULL) != 0) {
    perror ("thread_host");
    return 1;
  }
  pthread_join (thread, NULL);
  free (expected);
  return failures == 0 ? 0 : 1;
}
