/* Pathname-expansion plug-in: the descriptor a host shell finds in the loaded
   module, and the parts of the host's records the pipeline hook relies on.

   A host loads the module and calls the hook like this, with KOV_MODULE
   defined as the module's installed path (what `pkg-config --variable=module
   kov-glob` prints, or KOV_GLOB_MODULE after CMake's find_package
   (kov-glob)).  It fills in the pipeline with the module's list_init and
   list_push_back, which it looks up with dlsym as well; a host that links
   the module calls them directly.  examples/load-host.c shows a whole host.
   Include the headers by the project's name: <kov/glob_plugin.h>.

   Example: `ls *.h`, its words the host's malloc blocks, and the words
   after the hook printed one a line:
     void *handle = dlopen (KOV_MODULE, RTLD_NOW | RTLD_GLOBAL);
     assert (handle != NULL);
     module_descriptor *m = dlsym (handle, "kov_module");
     void (*init) (struct list *);
     void (*push_back) (struct list *, struct list_elem *);
     // POSIX's way to store a function pointer from dlsym in ISO C.
     *(void **)&init = dlsym (handle, "list_init");
     *(void **)&push_back = dlsym (handle, "list_push_back");

     command_record cmd = {calloc (3, sizeof (char *)), {NULL}, {NULL, NULL}};
     assert (cmd.argv != NULL);
     cmd.argv[0] = strdup ("ls");
     cmd.argv[1] = strdup ("*.h");
     assert (cmd.argv[0] != NULL && cmd.argv[1] != NULL);
     pipeline_record pipeline;
     init (&pipeline.commands);
     push_back (&pipeline.commands, &cmd.elem);
     if (m != NULL && m->host_value == 1 && m->process_pipeline != NULL)
       m->process_pipeline (&pipeline); // always answers false

     for (char **word = cmd.argv; *word != NULL; word++) {
       printf ("%s\n", *word);
       free (*word);
     }
     free (cmd.argv);
     dlclose (handle);

   RTLD_GLOBAL makes the module's list_* and kov_* functions available to
   plug-ins loaded after it that call them by name; with RTLD_LOCAL such a
   plug-in fails to load ("undefined symbol: list_init").  A host that calls
   those functions itself links the module instead (`pkg-config --libs
   kov-glob`, or CMake's kov::module) and reaches the hook as kov_module.

   The hook replaces, in every command of the pipeline, each word that matches
   files by the matching names (glob(3) with no flags: sorted in the current
   locale's collation order, a backslash quotes the next character, wildcards
   skip names beginning with a period) and keeps each word that matches
   nothing as the very same pointer.  A word that ends in a slash matches
   directories only (symlinks to directories included): naming any other
   file, it is kept as typed.  Under a locale of multibyte characters a
   pattern matches characters, not bytes: of glob's names the hook keeps
   those that match so (`??` does not match "é", one character of two
   bytes; kov-glob(7), "Matching by characters").

   Ownership: a command's vector and each of its words are separate malloc
   blocks owned by the host.  The hook frees every word it replaces and the old
   vector, and installs a new malloc'd vector whose words are either the old
   pointers or malloc'd copies, so the host frees the result exactly as it
   frees its own: each word, then the vector.

   Failures are reported on standard error, lose nothing, and never change
   what a command does:
   - a glob failure other than no match ("glob failed: N" and the error text)
     keeps that word as the same pointer, like a word that matches nothing;
     the other words are still expanded.  A word too deep for any bounded
     stack fails so ("glob failed: 1", "File name too long");
   - an allocation failure while expanding a command (including the mapping
     of a stack for a deep word) leaves that command's vector and words
     exactly as they were (reported as "word expansion failed: " and the
     error text); the other commands are still expanded.

   No word crashes the host on a stack limit of 1 MB or more: a word deep
   enough for glob's recursion to need more than 256 KB of stack is globbed
   on a stack mapped for the command (up to 64 MB, enough for every word of
   up to PATH_MAX bytes).  A deep word that nothing can match (a component
   no name shorter than PATH_MAX matches, or 2,050 or more components) is
   kept before any stack is mapped; a long run of slashes ending a word is
   globbed as two (three in a word of slashes alone), which gives the same
   matches; any other word that would need more (only words longer than
   PATH_MAX do) is reported as above, whether it matches nothing or would
   match on a larger stack.

   Signal handlers: while glob runs on a stack of the module's own, at least
   1 MB of it is free beyond the most glob can use, for the host's handlers.
   A host whose handlers need more runs them on an alternate stack
   (sigaltstack, SA_ONSTACK).  A handler that jumps out of the hook
   (siglongjmp) leaks what the hook holds at that moment (scratch memory,
   copies, glob's memory, a mapped stack), and in a host built with
   _FORTIFY_SOURCE may be aborted by the C library ("longjmp causes
   uninitialized stack frame") when it jumps from a mapped stack to one that
   lies below it; block the signal around the call instead and act on it
   once the hook has returned (kov-glob(7) shows how).

   The hook keeps no state between calls, touches no process-wide state, may
   run on several threads at once (each with its own pipelines), and always
   returns false.  */

#ifndef KOV_GLOB_PLUGIN_H
#define KOV_GLOB_PLUGIN_H

#include <stdbool.h>
#include <stdint.h>

#include "list.h"

#ifndef KOV_API
#define KOV_API __attribute__ ((visibility ("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A command of the host's pipeline.  Only `argv` and `elem` are the hook's:
   the host's own fields between them are never touched.  */
typedef struct command_record {
  /* Null-terminated vector of words, the command name first.  */
  char **argv;
  void *host_fields[3];
  /* Link in the pipeline's command list, 32 bytes from the start.  */
  struct list_elem elem;
} command_record;

/* A pipeline: begins with its commands, a list of command_record, in
   pipeline order.  A host's record may go on with fields of its own.  */
typedef struct pipeline_record {
  struct list commands;
} pipeline_record;

/* The plug-in descriptor: ten pointer-sized words.  The host slots are null
   in this module; what they and host_value mean is the host's business.
   Word 2, read as one 64-bit integer, is 1 on either byte order: its low
   half is host_value, which comes first on a little-endian machine and
   second on a big-endian one.  */
typedef struct module_descriptor {
  struct list_elem elem; /* words 0-1: null, never used by the plug-in */
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  uint32_t host_value_high; /* word 2, high half: 0 */
  int32_t host_value;       /* word 2, low half: 1 */
#else
  int32_t host_value;       /* word 2, low half: 1 */
  uint32_t host_value_high; /* word 2, high half: 0 */
#endif
  void *host_slot3;
  void *host_slot4;
  bool (*process_pipeline) (pipeline_record *pipeline); /* word 5 */
  void *host_slot6;
  void *host_slot7;
  void *host_slot8;
  void *host_slot9;
} module_descriptor;

KOV_API extern module_descriptor kov_module;

#ifdef __cplusplus
}
#endif

#endif /* KOV_GLOB_PLUGIN_H */
