// The hook: each command's words replaced by their matches, sorted, and the
// words that match nothing kept, with the command left exactly as it was when
// memory runs out.  Each word is globbed by glob_bounded (bounded_glob.h),
// which gives glob's answer within a bounded stack, and glob's names are
// kept where they match by characters (char_match.h).
#include "glob_plugin.h"

#include "kov-sys-utils.h"

#include <errno.h>
#include <glob.h>
#include <obstack.h>
#include <setjmp.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "bounded_glob.h"
#include "char_match.h"

// The binary interface with the host.
static_assert (sizeof (module_descriptor) == 10 * sizeof (void *),
               "the descriptor is ten words");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
static_assert (offsetof (module_descriptor, host_value) ==
                   2 * sizeof (void *) + 4,
               "host_value is word 2's low half: its last four bytes");
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
static_assert (offsetof (module_descriptor, host_value) == 2 * sizeof (void *),
               "host_value is word 2's low half: its first four bytes");
#else
#error "the descriptor's word 2 is laid out for little- or big-endian words"
#endif
static_assert (offsetof (module_descriptor, process_pipeline) ==
                   5 * sizeof (void *),
               "the hook is word 5");
static_assert (offsetof (command_record, argv) == 0, "argv comes first");
static_assert (offsetof (command_record, elem) == 32,
               "the command's link is at byte 32");
static_assert (offsetof (pipeline_record, commands) == 0,
               "the command list comes first");

static bool process_pipeline (pipeline_record *pipeline);

// Built by name, since the order of word 2's halves follows the byte
// order; a constant expression, so the descriptor is in the object as
// built and nothing runs on load.
static constexpr module_descriptor
descriptor ()
{
  module_descriptor d{};
  d.host_value = 1;
  d.process_pipeline = process_pipeline;
  return d;
}

module_descriptor kov_module = descriptor ();

namespace {

// The state of one command's expansion.  Nothing in cmd->argv changes until
// the new vector is complete, so a failure can release what was built and
// leave the command exactly as it was.  expand sets it all up.
struct expansion {
  // Where a failed scratch-chunk allocation lands: the chunk allocator gets
  // the expansion as its argument and must not return without a chunk.
  jmp_buf scratch_failed;
  // The new vector, grown pointer by pointer: for each word in order, the
  // word itself when it matches nothing or glob fails on it, or copies of its
  // matches.
  struct obstack entries;
  // The matched words, freed once the new vector is installed, and every
  // copy made so far, freed if it never is.
  struct obstack dropped;
  struct obstack copies;
  // Which of the three are started: a chunk that cannot be had may end the
  // expansion while they are being started.
  bool entries_ready, dropped_ready, copies_ready;
  // glob's result for the word at hand, while it holds one, and the check
  // of its names by characters, while one runs.
  glob_t matches;
  bool matches_live;
  names_check check;
  bool check_live;
  // The stack mapped for the command's deep words, if one is.
  own_stack stack;
};

} // namespace

[[gnu::returns_nonnull]] static void *
scratch_chunk (void *arg, long size)
{
  void *chunk = malloc (static_cast<size_t> (size));
  if (chunk == NULL)
    longjmp (static_cast<expansion *> (arg)->scratch_failed, 1);
  return chunk;
}

static void
release_chunk (void *, void *chunk)
{
  free (chunk);
}

// Starts a scratch object of the default chunk size and alignment whose
// chunks come from malloc; a chunk that cannot be had ends the expansion
// through X->scratch_failed.  Nothing process-wide is involved, so the hook
// may run on several threads at once.
static void
scratch_init (expansion *x, struct obstack *o)
{
  obstack_specify_allocation_with_arg (o, 0, 0, scratch_chunk, release_chunk,
                                       x);
}

// Frees every pointer of the object growing in O.
static void
free_all (struct obstack *o)
{
  char **p = (char **)obstack_base (o);
  char **end = p + obstack_object_size (o) / sizeof *p;
  for (; p != end; p++)
    free (*p);
}

// ---- What the hook does to a word ----

// Whether glob's NAME, for a word that ends in a slash, is a directory:
// glob marks those it finds so with a slash, and for a word without
// pattern characters also returns other files, without one.
static bool
is_marked_directory (const char *name)
{
  size_t length = strlen (name);
  return length > 0 && name[length - 1] == '/';
}

// Whether NAME, one that glob gives for a word of SHAPE, is one of the
// word's matches: a directory when the word ends in a slash (any other
// file glob returns for it is no match), and a match by characters where
// the C library's matcher may have taken bytes for characters.
static bool
is_match (expansion *x, word_shape shape, const char *name)
{
  return (!shape.dirs_only || is_marked_directory (name)) &&
         (!x->check_live || names_check_matches (&x->check, name));
}

// Appends a copy of NAME to the entries, and records it among the copies at
// once.  False when no copy can be made.
static bool
append_copy (expansion *x, const char *name)
{
  // Room first in both: a copy is owned from the moment it exists.  A chunk
  // that cannot be had longjmps out of obstack_make_room, which changes
  // nothing in the obstack before its chunk allocator returns, so the
  // objects stay whole for the cleanup (the chunk-failure tests hold it to
  // that).
  obstack_make_room (&x->entries, sizeof (char *));
  obstack_make_room (&x->copies, sizeof (char *));
  char *copy = strdup (name);
  if (copy == NULL)
    return false;
  obstack_ptr_grow_fast (&x->entries, copy);
  obstack_ptr_grow_fast (&x->copies, copy);
  return true;
}

// Appends to the entries what WORD expands to: copies of its matches, or the
// word itself.  False when memory ran out.
static bool
expand_word (expansion *x, char *word)
{
  word_shape shape = shape_of (word);
  int rc;
  if (!glob_bounded (word, shape.stack, &x->stack, &x->matches, &rc))
    return false;
  x->matches_live = true;
  size_t count = x->matches.gl_pathc, first = 0;
  char **names = x->matches.gl_pathv;
  if (rc == 0) {
    if (char_check_needed (word)) {
      if (!names_check_start (&x->check, word))
        return false;
      x->check_live = true;
    }
    // A word none of whose names is a match matches nothing.
    while (first < count && !is_match (x, shape, names[first]))
      first++;
    if (first == count)
      rc = GLOB_NOMATCH;
  }
  if (rc != 0) {
    // A failure other than no match is reported (before anything else can
    // change errno), and the word stays as typed, like one that matches
    // nothing: dropping it would run a different command.
    if (rc != GLOB_NOMATCH)
      kov_sys_error ("glob failed: %d\n", rc);
    obstack_ptr_grow (&x->entries, word);
  } else {
    obstack_ptr_grow (&x->dropped, word);
    for (size_t i = first; i < count; i++) {
      // The names come sorted, not in the order glob allocated them: fetch a
      // few ahead so that copying does not wait on each one.
      if (i + 8 < count)
        __builtin_prefetch (names[i + 8]);
      if (i > first && !is_match (x, shape, names[i]))
        continue;
      if (!append_copy (x, names[i]))
        return false;
    }
  }
  if (x->check_live) {
    names_check_release (&x->check);
    x->check_live = false;
  }
  globfree (&x->matches);
  x->matches_live = false;
  return true;
}

// Appends the expansion of every word of ARGV, then the terminator, to the
// entries.  False when memory ran out.
static bool
collect (expansion *x, char **argv)
{
  for (char **w = argv; *w != NULL; w++)
    if (!expand_word (x, *w))
      return false;
  obstack_ptr_grow (&x->entries, NULL);
  return true;
}

// Replaces CMD's vector by the collected entries and frees the matched words.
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
  free_all (&x->dropped);
  return true;
}

// ---- How a failure leaves the command as it was ----

// Sets up X for CMD and expands it: true when CMD has its new vector.
static bool
expand (expansion *x, command_record *cmd)
{
  x->entries_ready = false;
  x->dropped_ready = false;
  x->copies_ready = false;
  x->matches_live = false;
  x->check_live = false;
  x->stack = own_stack{};
  if (setjmp (x->scratch_failed) != 0)
    return false;
  scratch_init (x, &x->entries);
  x->entries_ready = true;
  scratch_init (x, &x->dropped);
  x->dropped_ready = true;
  scratch_init (x, &x->copies);
  x->copies_ready = true;
  return collect (x, cmd->argv) && install (x, cmd);
}

static void
process_cmd (command_record *cmd)
{
  expansion x;
  bool expanded = expand (&x, cmd);
  // What only a failure leaves behind: glob's result for the word that was
  // being expanded, and the copies made, which no vector holds.
  if (!expanded) {
    if (x.matches_live)
      globfree (&x.matches);
    if (x.check_live)
      names_check_release (&x.check);
    if (x.copies_ready)
      free_all (&x.copies);
  }
  release_stack (&x.stack);
  if (x.entries_ready)
    obstack_free (&x.entries, NULL);
  if (x.dropped_ready)
    obstack_free (&x.dropped, NULL);
  if (x.copies_ready)
    obstack_free (&x.copies, NULL);
  if (!expanded) {
    // Every failure on this path is an allocation that failed, or a stack
    // that could not be had: out of memory, whatever the allocator left in
    // errno.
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
