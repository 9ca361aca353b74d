/* A host written in C, built with -std=c11 -pedantic -Werror against every
   public header: it loads the module with dlopen, checks the descriptor word
   by word, and expands one pattern.  Usage: c_host MODULE FILE; FILE must be
   an existing path without pattern characters.  Exit status 0 when all is
   as it should be.  */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kov/glob_plugin.h>
#include <kov/kov-sys-utils.h>
#include <kov/list.h>

#include "c_host_support.h"

_Static_assert(sizeof (module_descriptor) == 80, "descriptor size");
_Static_assert(offsetof (module_descriptor, process_pipeline) == 40,
               "hook at word 5");
_Static_assert(offsetof (command_record, elem) == 32, "command link");
_Static_assert(sizeof (struct list) == 32, "list with two sentinels");

int
main (int argc, char **argv)
{
  host_name = "c_host";
  if (argc != 3)
    return 2;
  void *module = open_module (argv[1]);

  /* The descriptor as raw words.  */
  const uint64_t *words = symbol (module, "kov_module");
  for (int w = 0; w < 10; w++)
    if (w != 2 && w != 5)
      check (words[w] == 0, "a null word of the descriptor is not null");
  check (words[2] == 1, "word 2 is not host_value 1 with a zero upper half");
  check (words[5] != 0, "word 5 holds no hook");
  module_descriptor *descriptor = symbol (module, "kov_module");
  check ((uintptr_t)descriptor->process_pipeline == words[5],
         "process_pipeline is not word 5");

  void (*init) (struct list *) =
      (void (*) (struct list *)) (uintptr_t)symbol (module, "list_init");
  void (*push_back) (struct list *, struct list_elem *) =
      (void (*) (struct list *, struct list_elem *)) (uintptr_t)symbol (
          module, "list_push_back");

  /* One command: the file's name with its last character bracketed, which
     matches the file itself.  */
  command_record cmd;
  one_word_command (&cmd, argv[2]);
  pipeline_record pipeline;
  init (&pipeline.commands);
  push_back (&pipeline.commands, &cmd.elem);

  check (!descriptor->process_pipeline (&pipeline), "the hook returned true");
  check (holds_just (&cmd, argv[2]), "the pattern did not expand to the file");
  release_command (&cmd);
  dlclose (module);
  return failures ? 1 : 0;
}
