/* A host that expands one deep word on a thread of its own whose stack lies
   below the module's mappings, as a host thread's stack may: a debugger
   stopped inside glob must still walk back from the stack the module maps
   for that word to this host's frames.  Usage: thread_host MODULE WORD.
   Exit status 0 when the word came back (expanded or kept).  */
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <kov/glob_plugin.h>

#include "c_host_support.h"

static module_descriptor *module;
static void (*init) (struct list *);
static void (*push_back) (struct list *, struct list_elem *);
static const char *word;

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
  if (argc != 3) {
    fprintf (stderr, "usage: thread_host MODULE WORD\n");
    return 2;
  }
  handle = open_module (argv[1]);
  module = symbol (handle, "kov_module");
  *(void **)&init = symbol (handle, "list_init");
  *(void **)&push_back = symbol (handle, "list_push_back");
  word = argv[2];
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
  return failures == 0 ? 0 : 1;
}
