// glob within a bounded stack (bounded_glob.h): the word's shape and its
// bound, the shortcuts for words whose answer is known without glob, and the
// stack mapped for deep words, which stack_switch.h runs glob on.
//
// glob recurses once per directory level of a word and once per slash of a
// run of slashes; glob_stack::need bounds what that takes.
#include "bounded_glob.h"
#include "stack_switch.h"

#include <errno.h>
#include <glob.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

// ---- The word's shape ----

// Every word pays for this: a word without a slash costs one strchr, any
// other a strlen and a memchr a slash, and no division.
word_shape
shape_of (const char *word)
{
  if (strchr (word, '/') == NULL)
    return {glob_stack::need (0, SIZE_MAX - 1), false};
  size_t bytes = strlen (word), slashes = 0;
  for (const char *p = word;
       (p = static_cast<const char *> (memchr (p, '/', bytes - (p - word))));
       p++)
    slashes++;
  return {glob_stack::need (slashes, bytes), word[bytes - 1] == '/'};
}

// ---- Words whose answer is known without glob ----

// The end of the bracket expression that starts at P, a '[', as glob reads
// it: the ']' that closes it, or NULL when none does before the end of the
// component, and the '[' is then an ordinary character.
static const char *
bracket_end (const char *p)
{
  p++;
  if (*p == '!' || *p == '^')
    p++;
  if (*p == ']')
    p++; // a member, not the end
  for (; *p != '\0' && *p != '/'; p++)
    if (*p == ']')
      return p;
    else if (*p == '\\' && p[1] != '\0' && p[1] != '/')
      p++;
    else if (*p == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '=')) {
      // [:class:], [.symbol.] or [=equivalent=]: its ']' closes nothing.
      const char *q = p + 2;
      while (*q != '\0' && *q != '/' && !(q[0] == p[1] && q[1] == ']'))
        q++;
      if (*q == '\0' || *q == '/')
        return NULL;
      p = q + 1;
    }
  return NULL;
}

// The fewest bytes a name that matches the component at P can have, with
// *END set to where the component ends (a slash or the word's end): a
// literal or backslash-quoted character its own bytes, a '?' or a bracket
// expression at least one (a character), a '*' none, and the whole at least
// one, since no name is empty.  0 for a component of nothing but a
// backslash before the slash, which may quote that slash and so stand for
// nothing.
static size_t
fewest_bytes (const char *p, const char **end)
{
  size_t fewest = 0;
  bool any = false;
  for (; *p != '\0' && *p != '/'; p++) {
    if (*p == '\\' && (p[1] == '\0' || p[1] == '/'))
      continue;
    any = true;
    if (*p == '\\')
      p++; // the character it quotes counts as itself
    else if (*p == '*')
      continue;
    else if (*p == '[') {
      const char *close = bracket_end (p);
      if (close != NULL)
        p = close;
    }
    fewest++;
  }
  *end = p;
  return any && fewest == 0 ? 1 : fewest;
}

// True when no file can match WORD.  Every match of a word of K components
// (those that can stand for a name) is read from a directory, or checked
// with lstat, by a path that holds names matching its first K - 1
// components with a slash between each two, and so is at least as long as
// their fewest bytes and those slashes.  The kernel takes no path of
// PATH_MAX bytes or more, and glob without GLOB_ERR passes over a directory
// it cannot open.  No component of PATH_MAX bytes or more matches either,
// the last too: a directory holds no name that long, and lstat takes no
// path that holds one.
static bool
matches_nothing (const char *word)
{
  size_t path = 0, components = 0, previous = 0;
  for (const char *p = word;; p++) {
    const char *end;
    size_t fewest = fewest_bytes (p, &end);
    if (fewest >= PATH_MAX)
      return true;
    if (fewest > 0) {
      // The component before this one is not the last: it is on the path.
      if (components > 0)
        path += previous + (components > 1 ? 1 : 0);
      if (path >= PATH_MAX)
        return true;
      components++;
      previous = fewest;
    }
    if (*end == '\0')
      return false;
    p = end;
  }
}

// The length of WORD, of BYTES bytes, without the slashes of a run that ends
// it beyond the first two (the first three when the word is nothing else);
// BYTES when there are none to take off.  glob takes "pattern/" (a run of
// more than one slash) as "pattern" with GLOB_MARK before it looks at
// anything else, one level of recursion a slash, so the shorter word gives
// exactly the same matches.
static size_t
length_without_long_slash_run (const char *word, size_t bytes)
{
  size_t run = 0;
  while (run < bytes && word[bytes - 1 - run] == '/')
    run++;
  size_t keep = run == bytes ? 3 : 2;
  return run <= keep ? bytes : bytes - run + keep;
}

static void
no_matches (glob_t *matches)
{
  matches->gl_pathc = 0;
  matches->gl_pathv = NULL;
  matches->gl_offs = 0;
}

// ---- The stack mapped for deep words ----

void
release_stack (own_stack *own)
{
  if (own->base != NULL)
    munmap (own->base, own->mapped);
  own->base = NULL;
}

// Makes OWN a stack of at least NEED bytes for glob, and handler_room
// beyond them: the one it is, or a new one.  False when none can be had.
static bool
stack_of_at_least (own_stack *own, size_t need)
{
  size_t page = static_cast<size_t> (sysconf (_SC_PAGESIZE));
  size_t size = (need + page - 1) / page * page + glob_stack::handler_room;
  if (own->base != NULL && own->size >= size)
    return true;
  release_stack (own);
  size_t mapped = glob_stack::guard_size + size;
  char *base = static_cast<char *> (
      mmap (NULL, mapped, PROT_NONE,
            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0));
  if (base == MAP_FAILED)
    return false;
  char *stack = base + glob_stack::guard_size;
  if (mprotect (stack, size, PROT_READ | PROT_WRITE) != 0) {
    munmap (base, mapped);
    return false;
  }
  *own = {base, mapped, stack, size};
  return true;
}

// ---- glob within the bound ----

namespace {

// One call of glob on a mapped stack: its arguments and answer.
struct glob_call {
  const char *word;
  glob_t *matches;
  int rc;
};

} // namespace

static void
glob_on_own_stack (void *arg)
{
  glob_call *c = static_cast<glob_call *> (arg);
  c->rc = glob (c->word, 0, NULL, c->matches);
}

// What it answers is in bounded_glob.h.  In order: a word within the
// caller's stack, a word known to match nothing, a word too deep (unless a
// final run of slashes makes it so), and a word on OWN's stack.
bool
glob_bounded (const char *word, size_t need, own_stack *own, glob_t *matches,
              int *rc)
{
  if (need <= glob_stack::caller_stack_limit) {
    *rc = glob (word, 0, NULL, matches);
    return true;
  }
  if (matches_nothing (word)) {
    no_matches (matches);
    *rc = GLOB_NOMATCH;
    return true;
  }
  if (need == SIZE_MAX) {
    // Too deep for any stack here, unless a long run of slashes at its end
    // is what makes it so.  The shorter word has no such run, so this goes
    // one call deep at most.
    size_t bytes = strlen (word);
    size_t length = length_without_long_slash_run (word, bytes);
    if (length == bytes) {
      no_matches (matches);
      errno = ENAMETOOLONG;
      *rc = GLOB_NOSPACE;
      return true;
    }
    char *shorter = static_cast<char *> (malloc (length + 1));
    if (shorter == NULL)
      return false;
    memcpy (shorter, word, length);
    shorter[length] = '\0';
    bool expanded =
        glob_bounded (shorter, shape_of (shorter).stack, own, matches, rc);
    free (shorter);
    return expanded;
  }
  if (!stack_of_at_least (own, need))
    return false;
  glob_call call = {word, matches, 0};
  bool ran = run_on_stack (own->stack, own->size, glob_on_own_stack, &call);
  if (!ran)
    return false;
  *rc = call.rc;
  return true;
}
