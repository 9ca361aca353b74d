/* A host that links kov-glob, to call its list library itself, and reaches
   the hook through kov_module:

     cc linked-host.c $(pkg-config --cflags --libs kov-glob)
     ./a.out ls '*.c'

   The library is in the public library directory under /usr; installed
   elsewhere, the link line adds a run path to it, so the program finds it
   without LD_LIBRARY_PATH.  */
#define _POSIX_C_SOURCE 200809L /* strdup */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kov/glob_plugin.h>
#include <kov/list.h>

int
main (int argc, char **argv)
{
  /* One command of the words given, each a malloc block, as the hook
     requires.  */
  command_record cmd;
  memset (&cmd, 0, sizeof cmd);
  cmd.argv = malloc ((size_t)argc * sizeof *cmd.argv);
  if (cmd.argv == NULL)
    return 1;
  for (int i = 1; i < argc; i++)
    if ((cmd.argv[i - 1] = strdup (argv[i])) == NULL)
      return 1;
  cmd.argv[argc - 1] = NULL;
  pipeline_record pipeline;
  list_init (&pipeline.commands);
  list_push_back (&pipeline.commands, &cmd.elem);

  kov_module.process_pipeline (&pipeline);

  /* The hook left a new vector: print it, then free it as the host's own.  */
  for (char **w = cmd.argv; *w != NULL; w++) {
    printf ("%s%s", w == cmd.argv ? "" : " ", *w);
    free (*w);
  }
  printf ("\n");
  free (cmd.argv);
  return 0;
}
