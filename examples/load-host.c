/* A host that loads kov-glob at run time, as a shell loads its plug-ins, and
   expands the words of one command:

     cc load-host.c $(pkg-config --cflags kov-glob) -ldl \
       -DKOV_MODULE="\"$(pkg-config --variable=module kov-glob)\""
     ./a.out ls '*.c'

   The list functions that fill in a pipeline are the module's own, so a host
   that does not link the module looks them up in it, like the descriptor.  */
#define _POSIX_C_SOURCE 200809L /* strdup */

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kov/glob_plugin.h>

#ifndef KOV_MODULE
#define KOV_MODULE "kov-glob.so"
#endif

int
main (int argc, char **argv)
{
  void *module = dlopen (KOV_MODULE, RTLD_NOW | RTLD_GLOBAL);
  if (module == NULL) {
    fprintf (stderr, "load-host: %s\n", dlerror ());
    return 1;
  }
  module_descriptor *m = dlsym (module, "kov_module");
  /* ISO C has no conversion from void * to a pointer to a function; POSIX
     makes this one, through the pointer's own storage, work.  */
  void (*init) (struct list *);
  void (*push_back) (struct list *, struct list_elem *);
  *(void **)&init = dlsym (module, "list_init");
  *(void **)&push_back = dlsym (module, "list_push_back");
  if (m == NULL || m->host_value != 1 || m->process_pipeline == NULL ||
      init == NULL || push_back == NULL) {
    fprintf (stderr, "load-host: %s is no kov-glob module\n", KOV_MODULE);
    return 1;
  }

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
  init (&pipeline.commands);
  push_back (&pipeline.commands, &cmd.elem);

  m->process_pipeline (&pipeline);

  /* The hook left a new vector: print it, then free it as the host's own.  */
  for (char **w = cmd.argv; *w != NULL; w++) {
    printf ("%s%s", w == cmd.argv ? "" : " ", *w);
    free (*w);
  }
  printf ("\n");
  free (cmd.argv);
  return 0;
}
