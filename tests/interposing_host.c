/* A host built with -rdynamic, as hosts that plug-ins call back into are,
   that defines functions of its own under the names the hook uses:
   list_begin, list_next, list_end and kov_sys_error.  Each counts its calls
   and misbehaves, so a hook bound to them would walk the wrong list and
   lose its reports.  The module is loaded with dlopen; its hook must call
   its own functions, never these.  Usage: interposing_host MODULE DIR; DIR
   must be an empty, writable directory.  Exit status 0 when all is as it
   should be.  */
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <kov/glob_plugin.h>
#include <kov/kov-sys-utils.h>
#include <kov/list.h>

#include "c_host_support.h"

static long host_calls;

/* The host's own versions: plausible names for a host's own list code, with
   other meanings.  */
struct list_elem *
list_begin (struct list *list)
{
  host_calls++;
  return &list->tail; /* as if every list were empty */
}

struct list_elem *
list_next (struct list_elem *elem)
{
  host_calls++;
  return elem->next->next; /* skips an element */
}

struct list_elem *
list_end (struct list *list)
{
  host_calls++;
  return &list->head; /* walks past the end */
}

void
kov_sys_error (const char *fmt, ...)
{
  (void)fmt;
  host_calls++; /* swallows the report */
}

static char **
vector (const char *const *words)
{
  size_t n = 0;
  while (words[n] != NULL)
    n++;
  char **argv = malloc ((n + 1) * sizeof *argv);
  for (size_t i = 0; i < n; i++) {
    argv[i] = malloc (strlen (words[i]) + 1);
    strcpy (argv[i], words[i]);
  }
  argv[n] = NULL;
  return argv;
}

/* Whether ARGV holds exactly WORDS.  */
static int
same (char **argv, const char *const *words)
{
  size_t i = 0;
  for (; argv[i] != NULL && words[i] != NULL; i++)
    if (strcmp (argv[i], words[i]) != 0)
      return 0;
  return argv[i] == NULL && words[i] == NULL;
}

int
main (int argc, char **argv)
{
  host_name = "interposing_host";
  if (argc != 3)
    return 2;
  void *module = open_module (argv[1]);
  module_descriptor *descriptor = symbol (module, "kov_module");
  void (*init) (struct list *);
  void (*push_back) (struct list *, struct list_elem *);
  *(void **)&init = symbol (module, "list_init");
  *(void **)&push_back = symbol (module, "list_push_back");
  if (chdir (argv[2]) != 0)
    return 1;
  const char *names[] = {"a.c", "b.c", "x.h"};
  for (size_t i = 0; i < 3; i++)
    close (open (names[i], O_CREAT | O_WRONLY, 0644));

  /* Three commands: a walk that skips one, or starts at the end, changes
     what is expanded.  */
  static const char *const in0[] = {"cat", "*.c", NULL};
  static const char *const in1[] = {"grep", "x", "*.h", NULL};
  static const char *const in2[] = {"wc", "no*match", "?.c", NULL};
  static const char *const out0[] = {"cat", "a.c", "b.c", NULL};
  static const char *const out1[] = {"grep", "x", "x.h", NULL};
  static const char *const out2[] = {"wc", "no*match", "a.c", "b.c", NULL};
  command_record cmd[3];
  memset (cmd, 0, sizeof cmd);
  cmd[0].argv = vector (in0);
  cmd[1].argv = vector (in1);
  cmd[2].argv = vector (in2);
  pipeline_record pipeline;
  init (&pipeline.commands);
  for (int c = 0; c < 3; c++)
    push_back (&pipeline.commands, &cmd[c].elem);
  check (!descriptor->process_pipeline (&pipeline), "the hook returned true");
  check (same (cmd[0].argv, out0), "command 1 is not expanded right");
  check (same (cmd[1].argv, out1), "command 2 is not expanded right");
  check (same (cmd[2].argv, out2), "command 3 is not expanded right");

  /* A word too deep for any bounded stack, and no proof that it matches
     nothing: the hook keeps the word and reports through its own
     kov_sys_error, which the host's must not swallow.  */
  size_t depth = 1000000;
  char *deep = malloc (depth + 3);
  deep[0] = '*';
  memset (deep + 1, '/', depth);
  deep[depth + 1] = 'x';
  deep[depth + 2] = '\0';
  const char *in3[] = {"ls", deep, NULL};
  command_record lone;
  memset (&lone, 0, sizeof lone);
  lone.argv = vector (in3);
  init (&pipeline.commands);
  push_back (&pipeline.commands, &lone.elem);
  struct stderr_capture capture;
  stderr_begin (&capture);
  descriptor->process_pipeline (&pipeline);
  char report[256];
  stderr_take (&capture, report, sizeof report);
  check (same (lone.argv, in3), "the deep word's command changed");
  check (strcmp (report, "glob failed: 1\nFile name too long\n") == 0,
         "the deep word's failure was not reported by the module");
  free (deep);

  check (host_calls == 0, "the hook called the host's functions");
  for (int c = 0; c < 3; c++)
    release_command (&cmd[c]);
  release_command (&lone);
  dlclose (module);
  return failures ? 1 : 0;
}
