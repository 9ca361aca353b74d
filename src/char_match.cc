// Matching glob's names by characters (char_match.h).
//
// A component pattern is read as the C library's matcher reads it: '*',
// '?', a bracket expression, a backslash that quotes the next character,
// and characters that stand for themselves.  Where a bracket expression
// ends is read here the same way (read_bracket); whether a character is one
// of its members is left to fnmatch, given the expression alone and the
// character alone, so that ranges, classes and equivalence classes are the
// C library's.
#include "char_match.h"

#include <assert.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

// ---- Characters ----

// The bytes of the character that begins at P, before END: 1 for a byte
// that begins none.
static size_t
char_length (const char *p, const char *end)
{
  if (static_cast<unsigned char> (*p) < 0x80)
    return 1;
  mbstate_t state;
  memset (&state, 0, sizeof state);
  size_t n = mbrtowc (NULL, p, static_cast<size_t> (end - p), &state);
  return n == static_cast<size_t> (-1) || n == static_cast<size_t> (-2) ||
                 n == 0
             ? 1
             : n;
}

// Whether P to END is a string of whole characters of the locale.
static bool
all_characters (const char *p, const char *end)
{
  mbstate_t state;
  memset (&state, 0, sizeof state);
  while (p < end) {
    if (static_cast<unsigned char> (*p) < 0x80) {
      p++;
      continue;
    }
    size_t n = mbrtowc (NULL, p, static_cast<size_t> (end - p), &state);
    if (n == static_cast<size_t> (-1) || n == static_cast<size_t> (-2) ||
        n == 0)
      return false;
    p += n;
  }
  return true;
}

static bool
any_high_byte (const char *p, const char *end)
{
  for (; p < end; p++)
    if (static_cast<unsigned char> (*p) >= 0x80)
      return true;
  return false;
}

// ---- Where a bracket expression ends ----

namespace {
enum class bracket_form {
  literal,    // no ']' closes it: the '[' is an ordinary character
  bracket,    // a bracket expression, closed at *CLOSE
  ill_formed, // one the C library's matcher fails on as it reads it
};
} // namespace

// The longest name of a class the C library reads.
constexpr size_t class_name_max = 256;

// The member that begins at P, a '[' followed by ':', read as a class: the
// end of its ":]", or P + 1 when what follows is no class name and the '['
// is an ordinary member.  Null for a class name the C library's matcher
// fails on (too long, or no class of the locale).
static const char *
class_end (const char *p, const char *end)
{
  char name[class_name_max + 1];
  size_t length = 0;
  for (const char *q = p + 2;; q++) {
    if (length == class_name_max)
      return NULL;
    if (q < end && *q == ':' && q + 1 < end && q[1] == ']') {
      name[length] = '\0';
      return wctype (name) != 0 ? q + 2 : NULL;
    }
    // The C library takes 'a' to 'y' for a class name's letters.
    if (q == end || *q < 'a' || *q >= 'z')
      return p + 1;
    name[length++] = *q;
  }
}

// The member that begins at P, a '[' followed by '=': the end of "[=c=]"
// for one character c, or P + 1 when it is not that and the '[' is an
// ordinary member.
static const char *
equivalence_end (const char *p, const char *end)
{
  const char *c = p + 2;
  if (c == end)
    return p + 1;
  const char *q = c + char_length (c, end);
  return q + 1 < end && q[0] == '=' && q[1] == ']' ? q + 2 : p + 1;
}

// The end of the collating symbol "[.s.]" that begins at P, or null when
// no ".]" ends it.
static const char *
symbol_end (const char *p, const char *end)
{
  for (const char *q = p + 2; q < end; q += char_length (q, end))
    if (*q == '.' && q + 1 < end && q[1] == ']')
      return q + 2;
  return NULL;
}

// How the C library's matcher reads the '[' at OPEN, in a component that
// ends at END, when it finds no member that matches: the bracket
// expression it opens and the ']' that closes it, a '[' that is an
// ordinary character, or an expression it fails on.
static bracket_form
read_bracket (const char *open, const char *end, const char **close)
{
  const char *p = open + 1;
  // '^' negates too, unless POSIXLY_CORRECT asks the C library not to.
  if (p < end &&
      (*p == '!' || (*p == '^' && getenv ("POSIXLY_CORRECT") == NULL)))
    p++;
  // The first member is one even when it is ']'.
  for (bool first = true;; first = false) {
    if (p == end)
      return bracket_form::literal;
    if (*p == ']' && !first) {
      *close = p;
      return bracket_form::bracket;
    }
    // Once a member has matched, the C library's matcher reads on to the
    // ']' by other rules, which agree with these but where a "[:" or "[="
    // is read as an ordinary '[' here: the end of such an expression
    // depends on the character it is tried against.
    const char *next;
    bool ranges = true;
    if (*p == '\\') {
      if (p + 1 == end)
        return bracket_form::ill_formed;
      next = p + 1 + char_length (p + 1, end);
    } else if (*p == '[' && p + 1 < end && (p[1] == ':' || p[1] == '=')) {
      next = p[1] == ':' ? class_end (p, end) : equivalence_end (p, end);
      if (next == NULL || next == p + 1)
        return bracket_form::ill_formed;
      ranges = false;
    } else if (*p == '[' && p + 1 < end && p[1] == '.') {
      next = symbol_end (p, end);
      if (next == NULL)
        return bracket_form::ill_formed;
    } else
      next = p + char_length (p, end);
    p = next;
    // A range's end, when a '-' follows a member that can begin one and
    // is not the last before ']'.
    if (!ranges || p == end || *p != '-' || (p + 1 < end && p[1] == ']'))
      continue;
    p++;
    bool quoted = p < end && *p == '\\';
    if (quoted)
      p++;
    if (p == end)
      return bracket_form::ill_formed;
    if (!quoted && *p == '[' && p + 1 < end && (p[1] == ':' || p[1] == '='))
      return bracket_form::ill_formed;
    if (!quoted && *p == '[' && p + 1 < end && p[1] == '.') {
      p = symbol_end (p, end);
      if (p == NULL)
        return bracket_form::ill_formed;
    } else
      p += char_length (p, end);
  }
}

// ---- A component against a name ----

namespace {
enum class kind { literal, open, one, run, bracket, ill_formed };

// One element of a component pattern: for a literal, the bytes of its
// character; for a bracket expression, its text from '[' to ']'; for a '['
// that no ']' closes, the '[' and what would be its members, to the end of
// the component.
struct element {
  kind what;
  const char *begin, *end;
};
} // namespace

// Copies the SIZE bytes at TEXT into ROOM, and a NUL after them.
static const char *
in_room (char *room, const char *text, size_t size)
{
  assert (room != NULL);
  memcpy (room, text, size);
  room[size] = '\0';
  return room;
}

static element
element_at (const char *p, const char *end)
{
  if (*p == '*')
    return {kind::run, p, p + 1};
  if (*p == '?')
    return {kind::one, p, p + 1};
  if (*p == '[') {
    const char *close;
    switch (read_bracket (p, end, &close)) {
    case bracket_form::bracket:
      return {kind::bracket, p, close + 1};
    case bracket_form::ill_formed:
      return {kind::ill_formed, p, end};
    case bracket_form::literal:
      return {kind::open, p, end};
    }
  } else if (*p == '\\') {
    // A backslash last in the component quotes nothing, and the C
    // library's matcher fails on it.
    if (p + 1 == end)
      return {kind::ill_formed, p, end};
    p++;
  }
  return {kind::literal, p, p + char_length (p, end)};
}

// Whether element E, not a run, matches the LENGTH bytes at C, a character:
// 1 or 0, or -1 when only the C library's matcher can say.
static int
takes (const element &e, const char *c, size_t length, char *room)
{
  switch (e.what) {
  case kind::one:
    return 1;
  case kind::literal:
    return static_cast<size_t> (e.end - e.begin) == length &&
           memcmp (e.begin, c, length) == 0;
  case kind::bracket: {
    char one[MB_LEN_MAX + 1];
    memcpy (one, c, length);
    one[length] = '\0';
    return fnmatch (in_room (room, e.begin, e.end - e.begin), one, 0) == 0;
  }
  case kind::open:
    // The C library's matcher reads what would be the members first, and
    // whether it then takes the '[' for itself depends on how it read
    // them.  No other character can match it.
    return length == 1 && *c == '[' ? -1 : 0;
  default:
    return -1;
  }
}

// The bytes from the element E to the next.
static const char *
past (const element &e)
{
  return e.what == kind::open ? e.begin + 1 : e.end;
}

int
component_matches (const char *pattern, const char *pattern_end,
                   const char *name, const char *name_end, char *room)
{
  bool any_pattern = false;
  for (const char *p = pattern; p < pattern_end;) {
    element e = element_at (p, pattern_end);
    if (e.what == kind::ill_formed)
      return -1;
    any_pattern =
        any_pattern || (e.what != kind::literal && e.what != kind::open);
    p = past (e);
  }
  if (!any_pattern || !all_characters (pattern, pattern_end) ||
      !all_characters (name, name_end))
    return -1;
  // Each element but '*' takes one character; on a mismatch the last '*'
  // takes one more and the rest is tried again from there.
  const char *p = pattern, *n = name;
  const char *after_run = NULL, *run_took = NULL;
  while (n < name_end) {
    if (p < pattern_end) {
      element e = element_at (p, pattern_end);
      if (e.what == kind::run) {
        p = after_run = past (e);
        run_took = n;
        continue;
      }
      size_t length = char_length (n, name_end);
      int took = takes (e, n, length, room);
      if (took < 0)
        return -1;
      if (took > 0) {
        p = past (e);
        n += length;
        continue;
      }
    }
    if (after_run == NULL)
      return 0;
    run_took += char_length (run_took, name_end);
    n = run_took;
    p = after_run;
  }
  for (; p < pattern_end; p++)
    if (*p != '*')
      return 0;
  return 1;
}

// ---- glob's names for a word ----

bool
char_check_needed (const char *word)
{
  // A quoted '?' or '[' makes the check run for nothing, which costs a
  // pass; reading the quoting here would need the locale's characters.
  return MB_CUR_MAX > 1 && strpbrk (word, "?[") != NULL;
}

bool
names_check_start (names_check *c, const char *word)
{
  c->word = word;
  c->room = NULL;
  if (strchr (word, '[') == NULL)
    return true;
  c->room = static_cast<char *> (malloc (strlen (word) + 1));
  return c->room != NULL;
}

void
names_check_release (names_check *c)
{
  free (c->room);
  c->room = NULL;
}

static const char *
past_slashes (const char *p)
{
  while (*p == '/')
    p++;
  return p;
}

static size_t
components (const char *path)
{
  size_t count = 0;
  for (const char *p = past_slashes (path); *p != '\0';
       p = past_slashes (strchrnul (p, '/')))
    count++;
  return count;
}

bool
names_check_matches (names_check *c, const char *name)
{
  const char *name_end = name + strlen (name);
  if (!any_high_byte (name, name_end) ||
      components (c->word) != components (name))
    return true;
  const char *w = past_slashes (c->word), *n = past_slashes (name);
  while (*w != '\0' && *n != '\0') {
    const char *w_end = strchrnul (w, '/'), *n_end = strchrnul (n, '/');
    if (any_high_byte (n, n_end) &&
        component_matches (w, w_end, n, n_end, c->room) == 0)
      return false;
    w = past_slashes (w_end);
    n = past_slashes (n_end);
  }
  return true;
}
