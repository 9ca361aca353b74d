#include "glob_plugin.h"

#include "kov-sys-utils.h"

#include <errno.h>
#include <glob.h>
#include <obstack.h>
#include <setjmp.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#define obstack_chunk_alloc malloc
#define obstack_chunk_free free

// The binary interface with the host.
static_assert (sizeof (module_descriptor) == 10 * sizeof (void *),
               "the descriptor is ten words");
static_assert (offsetof (module_descriptor, host_value) == 2 * sizeof (void *),
               "host_value is word 2");
static_assert (offsetof (module_descriptor, process_pipeline) ==
                   5 * sizeof (void *),
               "the hook is word 5");
static_assert (offsetof (command_record, argv) == 0, "argv comes first");
static_assert (offsetof (command_record, elem) == 32,
               "the command's link is at byte 32");
static_assert (offsetof (pipeline_record, commands) == 0,
               "the command list comes first");

static bool process_pipeline (pipeline_record *pipeline);

module_descriptor kov_module = {
    {NULL, NULL}, 1, 0, NULL, NULL, process_pipeline, NULL, NULL, NULL, NULL,
};

namespace {

// The state of one command's expansion.  Nothing in cmd->argv changes until
// the new vector is complete, so a failure can release what was built and
// leave the command exactly as it was.
struct expansion {
  // Where a failed scratch-chunk allocation lands (obstack's failure
  // handler must not return).
  jmp_buf scratch_failed;
  // The new vector, grown pointer by pointer: for each word in order, the
  // word itself when it matches nothing, or copies of its matches.
  struct obstack entries;
  bool entries_ready;
  // The old words that are freed once the new vector is installed (matched
  // words and words glob failed on), in vector order.
  struct obstack dropped;
  bool dropped_ready;
  glob_t matches;
  bool matches_live;
};

} // namespace

// The expansion under way, for the failure handler, which takes no argument.
static expansion *current;

[[noreturn]] static void
scratch_chunk_failed (void)
{
  longjmp (current->scratch_failed, 1);
}

static void
drop (expansion *x, char *word)
{
  if (!x->dropped_ready) {
    obstack_init (&x->dropped);
    x->dropped_ready = true;
  }
  obstack_ptr_grow (&x->dropped, word);
}

// Appends the expansion of every word of ARGV, then the terminator, to the
// entries.  False when copying a matched name failed.
static bool
collect (expansion *x, char **argv)
{
  obstack_init (&x->entries);
  x->entries_ready = true;
  for (char **w = argv; *w != NULL; w++) {
    int rc = glob (*w, 0, NULL, &x->matches);
    x->matches_live = true;
    if (rc == GLOB_NOMATCH)
      obstack_ptr_grow (&x->entries, *w);
    else {
      // Reported before anything else can change errno.
      if (rc != 0)
        kov_sys_error ("glob failed: %d\n", rc);
      drop (x, *w);
      if (rc == 0)
        for (size_t i = 0; i < x->matches.gl_pathc; i++) {
          // The names come sorted, not in the order glob allocated them:
          // fetch a few ahead so that copying does not wait on each one.
          if (i + 8 < x->matches.gl_pathc)
            __builtin_prefetch (x->matches.gl_pathv[i + 8]);
          char *copy = strdup (x->matches.gl_pathv[i]);
          if (copy == NULL)
            return false;
          obstack_ptr_grow (&x->entries, copy);
        }
    }
    globfree (&x->matches);
    x->matches_live = false;
  }
  obstack_ptr_grow (&x->entries, NULL);
  return true;
}

// Replaces CMD's vector by the collected entries and frees the dropped words.
// False, with CMD untouched, when the new vector cannot be allocated.
static bool
install (expansion *x, command_record *cmd)
{
  size_t size = obstack_object_size (&x->entries);
  char **argv = (char **)malloc (size);
  if (argv == NULL)
    return false;
  // The object is copied as it stands, without obstack_finish: the scratch
  // is released as a whole right after, and that macro aligns the next free
  // byte by arithmetic on a null pointer, which the sanitizers reject.
  memcpy (argv, obstack_base (&x->entries), size);
  free (cmd->argv);
  cmd->argv = argv;
  if (x->dropped_ready) {
    char **d = (char **)obstack_base (&x->dropped);
    char **end = d + obstack_object_size (&x->dropped) / sizeof *d;
    for (; d != end; d++)
      free (*d);
  }
  return true;
}

static bool
expand (expansion *x, command_record *cmd)
{
  if (setjmp (x->scratch_failed) != 0)
    return false;
  return collect (x, cmd->argv) && install (x, cmd);
}

// After a failure: frees the copies among the entries collected so far.  The
// entries are the kept words of ARGV in order, with copies between them; the
// kept words are those of ARGV not among the dropped, which are in order too.
static void
discard_copies (expansion *x, char **argv)
{
  if (x->matches_live)
    globfree (&x->matches);
  if (!x->entries_ready)
    return;
  char **e = (char **)obstack_base (&x->entries);
  char **end = e + obstack_object_size (&x->entries) / sizeof *e;
  char **d = NULL, **dend = NULL;
  if (x->dropped_ready) {
    d = (char **)obstack_base (&x->dropped);
    dend = d + obstack_object_size (&x->dropped) / sizeof *d;
  }
  char **w = argv;
  for (; e != end; e++) {
    while (d != dend && *w == *d)
      w++, d++;
    if (*w != NULL && *e == *w)
      w++;
    else
      free (*e);
  }
}

static void
process_cmd (command_record *cmd)
{
  expansion x;
  x.entries_ready = false;
  x.dropped_ready = false;
  x.matches_live = false;

  void (*saved_handler) (void) = obstack_alloc_failed_handler;
  current = &x;
  obstack_alloc_failed_handler = scratch_chunk_failed;
  bool expanded = expand (&x, cmd);
  obstack_alloc_failed_handler = saved_handler;
  current = NULL;

  if (!expanded)
    discard_copies (&x, cmd->argv);
  if (x.entries_ready)
    obstack_free (&x.entries, NULL);
  if (x.dropped_ready)
    obstack_free (&x.dropped, NULL);
  if (!expanded) {
    // Every failure on this path is an allocation that failed.
    errno = ENOMEM;
    kov_sys_error ("word expansion failed: ");
  }
}

static bool
process_pipeline (pipeline_record *pipeline)
{
  list *commands = &pipeline->commands;
  for (list_elem *e = list_begin (commands); e != list_end (commands);
       e = list_next (e))
    process_cmd (list_entry (e, command_record, elem));
  return false;
}
