/* A host linked against the module (pkg-config's Libs, or CMake's
   kov::module) instead of loading it: it calls the list library and the
   system utilities directly, and runs the hook reached through kov_module.
   Built as strict C11 from the installed files alone.  Usage: linked_host
   FILE [MODULE]; FILE must be an existing path without pattern characters.
   Given the plug-in's path MODULE, it also loads that as a plug-in host
   would, and checks that it gets the library it is linked to, not a second
   copy.  Exit status 0 when all is as it should be.  */
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <kov/glob_plugin.h>
#include <kov/kov-sys-utils.h>
#include <kov/kov-version.h>
#include <kov/list.h>

#include "c_host_support.h"

#if KOV_GLOB_VERSION_NUMBER < KOV_GLOB_VERSION_AT(0, 1, 0)
#error "kov-glob 0.1.0 or later is needed"
#endif

struct number {
  int value;
  struct list_elem elem;
};

static bool
number_less (const struct list_elem *a, const struct list_elem *b, void *aux)
{
  (void)aux;
  return list_entry (a, struct number, elem)->value <
         list_entry (b, struct number, elem)->value;
}

int
main (int argc, char **argv)
{
  host_name = "linked_host";
  if (argc != 2 && argc != 3)
    return 2;

  /* The list library, called by name.  */
  struct number n[5] = {{3, {0}}, {1, {0}}, {4, {0}}, {1, {0}}, {5, {0}}};
  struct list numbers;
  list_init (&numbers);
  for (int i = 0; i < 5; i++)
    list_push_back (&numbers, &n[i].elem);
  list_sort (&numbers, number_less, NULL);
  int expected[] = {1, 1, 3, 4, 5}, i = 0;
  for (struct list_elem *e = list_begin (&numbers); e != list_end (&numbers);
       e = list_next (e))
    check (list_entry (e, struct number, elem)->value == expected[i++],
           "list_sort did not sort");
  check (list_size (&numbers) == 5, "list_size is not 5");

  /* The system utilities: a signal blocked and unblocked, a report.  */
  check (!kov_signal_block (SIGUSR1), "SIGUSR1 was blocked already");
  check (kov_signal_is_blocked (SIGUSR1), "SIGUSR1 is not blocked");
  check (kov_signal_unblock (SIGUSR1), "SIGUSR1 was not blocked");
  struct stderr_capture capture;
  stderr_begin (&capture);
  errno = ENOENT;
  kov_sys_error ("linked: ");
  char report[128];
  stderr_take (&capture, report, sizeof report);
  check (strcmp (report, "linked: No such file or directory\n") == 0,
         "kov_sys_error wrote something else");

  /* The hook, reached through the descriptor.  */
  check (kov_module.host_value == 1 && kov_module.process_pipeline != NULL,
         "kov_module is not the descriptor");
  command_record cmd;
  one_word_command (&cmd, argv[1]);
  pipeline_record pipeline;
  list_init (&pipeline.commands);
  list_push_back (&pipeline.commands, &cmd.elem);
  check (!kov_module.process_pipeline (&pipeline), "the hook returned true");
  check (holds_just (&cmd, argv[1]), "the pattern did not expand to the file");
  release_command (&cmd);

  if (argc == 3) {
    void *plugin = dlopen (argv[2], RTLD_NOW | RTLD_GLOBAL);
    check (plugin != NULL, "the plug-in does not load");
    if (plugin != NULL) {
      void *linked = dlopen ("libkov-glob.so.0", RTLD_NOW | RTLD_NOLOAD);
      check (linked == plugin, "the plug-in is a second copy of the library");
      if (linked != NULL)
        dlclose (linked);
      dlclose (plugin);
    }
  }
  return failures ? 1 : 0;
}
