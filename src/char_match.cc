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
#include <langinfo.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

// ---- Characters ----

// The bytes of the UTF-8 character that begins at P, before END, as the C
// library's UTF-8 locales read it, or 0 when a byte that begins none is
// there.  They take the original UTF-8 of up to six bytes (code points up
// to 0x7fffffff) but no overlong form and no surrogate.
static size_t
utf8_length (const char *p, const char *end)
{
  const unsigned char *b = reinterpret_cast<const unsigned char *> (p);
  // The least second byte after each lead that starts a longer form.
  unsigned char low = 0x80, high = 0xbf;
  size_t n;
  if (b[0] < 0xc2 || b[0] > 0xfd)
    return 0;
  if (b[0] < 0xe0)
    n = 2;
  else if (b[0] < 0xf0) {
    n = 3;
    low = b[0] == 0xe0 ? 0xa0 : low;
    high = b[0] == 0xed ? 0x9f : high; // not a surrogate
  } else if (b[0] < 0xf8) {
    n = 4;
    low = b[0] == 0xf0 ? 0x90 : low;
  } else if (b[0] < 0xfc) {
    n = 5;
    low = b[0] == 0xf8 ? 0x88 : low;
  } else {
    n = 6;
    low = b[0] == 0xfc ? 0x84 : low;
  }
  if (static_cast<size_t> (end - p) < n || b[1] < low || b[1] > high)
    return 0;
  for (size_t i = 2; i < n; i++)
    if ((b[i] & 0xc0) != 0x80)
      return 0;
  return n;
}

// The bytes of the character that begins at P, before END, or 0 for a byte
// that begins none; UTF8 when the locale's characters are UTF-8's.
static size_t
whole_char (const char *p, const char *end, bool utf8)
{
  if (static_cast<unsigned char> (*p) < 0x80)
    return 1;
  if (utf8)
    return utf8_length (p, end);
  mbstate_t state;
  memset (&state, 0, sizeof state);
  size_t n = mbrtowc (NULL, p, static_cast<size_t> (end - p), &state);
  return n == static_cast<size_t> (-1) || n == static_cast<size_t> (-2) ? 0 : n;
}

// The same, with a byte that begins no character taken as one.
static size_t
char_length (const char *p, const char *end, bool utf8)
{
  size_t n = whole_char (p, end, utf8);
  return n == 0 ? 1 : n;
}

// Whether P to END is a string of whole characters of the locale.
static bool
all_characters (const char *p, const char *end, bool utf8)
{
  for (size_t n; p < end; p += n)
    if ((n = whole_char (p, end, utf8)) == 0)
      return false;
  return true;
}

static bool
any_high_byte (const char *p, const char *end)
{
  // Eight bytes at a time: most names are decided here.
  for (uint64_t word; end - p >= 8; p += 8) {
    memcpy (&word, p, sizeof word);
    if ((word & 0x8080808080808080u) != 0)
      return true;
  }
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
equivalence_end (const char *p, const char *end, bool utf8)
{
  const char *c = p + 2;
  if (c == end)
    return p + 1;
  const char *q = c + char_length (c, end, utf8);
  return q + 1 < end && q[0] == '=' && q[1] == ']' ? q + 2 : p + 1;
}

// The end of the collating symbol "[.s.]" that begins at P, or null when
// no ".]" ends it.
static const char *
symbol_end (const char *p, const char *end, bool utf8)
{
  for (const char *q = p + 2; q < end; q += char_length (q, end, utf8))
    if (*q == '.' && q + 1 < end && q[1] == ']')
      return q + 2;
  return NULL;
}

// How the C library's matcher reads the '[' at OPEN, in a component that
// ends at END, when it finds no member that matches: the bracket
// expression it opens and the ']' that closes it, a '[' that is an
// ordinary character, or an expression it fails on.
static bracket_form
read_bracket (const char *open, const char *end, bool utf8, const char **close)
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
      next = p + 1 + char_length (p + 1, end, utf8);
    } else if (*p == '[' && p + 1 < end && (p[1] == ':' || p[1] == '=')) {
      next = p[1] == ':' ? class_end (p, end) : equivalence_end (p, end, utf8);
      if (next == NULL || next == p + 1)
        return bracket_form::ill_formed;
      ranges = false;
    } else if (*p == '[' && p + 1 < end && p[1] == '.') {
      next = symbol_end (p, end, utf8);
      if (next == NULL)
        return bracket_form::ill_formed;
    } else
      next = p + char_length (p, end, utf8);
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
      p = symbol_end (p, end, utf8);
      if (p == NULL)
        return bracket_form::ill_formed;
    } else
      p += char_length (p, end, utf8);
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

static element
element_at (const char *p, const char *end, bool utf8)
{
  if (*p == '*')
    return {kind::run, p, p + 1};
  if (*p == '?')
    return {kind::one, p, p + 1};
  if (*p == '[') {
    const char *close;
    switch (read_bracket (p, end, utf8, &close)) {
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
  return {kind::literal, p, p + char_length (p, end, utf8)};
}

// The bytes from the element E to the next.
static const char *
past (const element &e)
{
  return e.what == kind::open ? e.begin + 1 : e.end;
}

// Whether a name is checked against the component PATTERN to END: it holds
// a pattern character, it is a string of characters, and the C library's
// matcher reads every bracket expression in it.
static bool
is_checked (const char *pattern, const char *end, bool utf8)
{
  bool any_pattern = false;
  for (const char *p = pattern; p < end;) {
    element e = element_at (p, end, utf8);
    if (e.what == kind::ill_formed)
      return false;
    any_pattern =
        any_pattern || (e.what != kind::literal && e.what != kind::open);
    p = past (e);
  }
  return any_pattern && all_characters (pattern, end, utf8);
}

// Whether the bracket expression E matches the character of LENGTH bytes
// at C, as fnmatch says, asked once for each pair of the two that the
// cache holds.
//
// fnmatch also tries a pattern byte by byte, and so reads a bracket
// expression of multibyte characters as one of their bytes: `[!a-\xc3\xa9]`
// matches "c" that way, through the range from 'a' to the byte 0xc3.  So
// the expression is asked with a '?' after it, and the character with a
// multibyte character after it: that string has more bytes than the
// pattern can match one by one, and the '?' matches the character added.
static bool
bracket_takes (names_check *check, const element &e, const char *c,
               size_t length)
{
  uint32_t code = 0;
  bool cached = length <= sizeof code;
  if (cached)
    memcpy (&code, c, length);
  bracket_answer *a =
      &check->answers[(code ^ reinterpret_cast<uintptr_t> (e.begin) ^
                       (code >> 13)) %
                      (sizeof check->answers / sizeof *check->answers)];
  if (cached && a->bracket == e.begin && a->code == code && a->length == length)
    return a->takes;
  size_t size = static_cast<size_t> (e.end - e.begin);
  assert (check->room != NULL);
  memcpy (check->room, e.begin, size);
  // The '?' that rules out a byte-by-byte reading, unless there is no
  // multibyte character to put after the one checked.
  char *end = check->room + size;
  if (check->other[0] != '\0')
    *end++ = '?';
  *end = '\0';
  char one[2 * MB_LEN_MAX + 1];
  memcpy (one, c, length);
  memcpy (one + length, check->other, sizeof check->other);
  bool takes = fnmatch (check->room, one, 0) == 0;
  if (cached)
    *a = {e.begin, code, static_cast<unsigned char> (length), takes};
  return takes;
}

// Whether element E, not a run, matches the LENGTH bytes at C, a character:
// 1 or 0, or -1 when only the C library's matcher can say.
static int
takes (names_check *check, const element &e, const char *c, size_t length)
{
  switch (e.what) {
  case kind::one:
    return 1;
  case kind::literal:
    return static_cast<size_t> (e.end - e.begin) == length &&
           memcmp (e.begin, c, length) == 0;
  case kind::bracket:
    return bracket_takes (check, e, c, length);
  case kind::open:
    // The C library's matcher reads what would be the members first, and
    // whether it then takes the '[' for itself depends on how it read
    // them.  No other character can match it.
    return length == 1 && *c == '[' ? -1 : 0;
  default:
    return -1;
  }
}

// component_matches for a component that is checked.  The name's bytes are
// read as characters only as far as matching reads them: a name that does
// not match is then read whole, since one with a byte that begins no
// character keeps the C library's answer.
static int
checked_matches (names_check *check, const char *pattern,
                 const char *pattern_end, const char *name,
                 const char *name_end)
{
  bool utf8 = check->utf8;
  // Each element but '*' takes one character; on a mismatch the last '*'
  // takes one more and the rest is tried again from there.
  const char *p = pattern, *n = name;
  const char *after_run = NULL, *run_took = NULL;
  while (n < name_end) {
    if (p < pattern_end) {
      element e = element_at (p, pattern_end, utf8);
      if (e.what == kind::run) {
        p = after_run = past (e);
        run_took = n;
        // A '*' last takes the rest, whatever it is.
        if (p == pattern_end)
          return 1;
        continue;
      }
      size_t length = char_length (n, name_end, utf8);
      int took = takes (check, e, n, length);
      if (took < 0)
        return -1;
      if (took > 0) {
        p = past (e);
        n += length;
        continue;
      }
    }
    if (after_run == NULL)
      return all_characters (name, name_end, utf8) ? 0 : -1;
    run_took += char_length (run_took, name_end, utf8);
    n = run_took;
    p = after_run;
  }
  for (; p < pattern_end; p++)
    if (*p != '*')
      return all_characters (name, name_end, utf8) ? 0 : -1;
  return 1;
}

// ---- glob's names for a word ----

// How a name's component is checked against the word's at its depth.
enum : unsigned char {
  checked_high = 1, // when it holds a byte of 0x80 or more
  checked_all = 2,  // whatever it holds
};

// A character of the locale of more than one byte, NUL-terminated, in
// OTHER; an empty string when the locale has none (or none of those tried:
// letters of the scripts the C library's multibyte encodings are for).
static void
other_character (char *other)
{
  static const wchar_t tried[] = {0xe9,  0x4e00, 0x3042, 0xac00, 0x430,
                                  0x3b1, 0x5d0,  0x627,  0xe01};
  other[0] = '\0';
  if (MB_CUR_MAX == 1)
    return;
  for (wchar_t wc : tried) {
    mbstate_t state;
    memset (&state, 0, sizeof state);
    size_t n = wcrtomb (other, wc, &state);
    if (n != static_cast<size_t> (-1) && n > 1 && n < MB_LEN_MAX) {
      other[n] = '\0';
      return;
    }
  }
  other[0] = '\0';
}

bool
char_check_needed (const char *word)
{
  // A quoted '?' or '[' makes the check run for nothing, which costs a
  // pass; reading the quoting here would need the locale's characters.
  return MB_CUR_MAX > 1 && strpbrk (word, "?[") != NULL;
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
names_check_start (names_check *c, const char *word)
{
  memset (c, 0, sizeof *c);
  c->word = word;
  c->utf8 = strcmp (nl_langinfo (CODESET), "UTF-8") == 0;
  c->components = components (word);
  // How each component is checked, and room for a bracket expression and
  // the '?' after it.
  size_t room = strchr (word, '[') != NULL ? strlen (word) + 2 : 0;
  c->checked = static_cast<unsigned char *> (malloc (c->components + room + 1));
  if (c->checked == NULL)
    return false;
  c->room =
      room > 0 ? reinterpret_cast<char *> (c->checked + c->components) : NULL;
  if (room > 0)
    other_character (c->other);
  memset (c->checked, 0, c->components);
  size_t i = 0;
  for (const char *w = past_slashes (word); *w != '\0'; i++) {
    const char *w_end = strchrnul (w, '/');
    if (is_checked (w, w_end, c->utf8)) {
      // A name of bytes below 0x80 matches a component that is too one
      // byte at a time as it does one character at a time.
      c->checked[i] = any_high_byte (w, w_end) ? checked_all : checked_high;
      c->all_names = c->all_names || c->checked[i] == checked_all;
    }
    w = past_slashes (w_end);
  }
  return true;
}

void
names_check_release (names_check *c)
{
  free (c->checked);
  c->checked = NULL;
  c->room = NULL;
}

bool
names_check_matches (names_check *c, const char *name)
{
  const char *name_end = name + strlen (name);
  bool high = any_high_byte (name, name_end);
  if (!high && !c->all_names)
    return true;
  size_t count = components (name);
  if (count != c->components)
    return true;
  const char *w = past_slashes (c->word), *n = past_slashes (name);
  for (size_t i = 0; *w != '\0'; i++) {
    const char *w_end = strchrnul (w, '/'), *n_end = strchrnul (n, '/');
    if ((c->checked[i] == checked_all ||
         (c->checked[i] == checked_high && high &&
          (count == 1 || any_high_byte (n, n_end)))) &&
        checked_matches (c, w, w_end, n, n_end) == 0)
      return false;
    w = past_slashes (w_end);
    n = past_slashes (n_end);
  }
  return true;
}

int
component_matches (const char *pattern, const char *name)
{
  names_check c;
  if (!names_check_start (&c, pattern))
    return -1;
  int matches = c.components == 1 && c.checked[0]
                    ? checked_matches (&c, pattern, pattern + strlen (pattern),
                                       name, name + strlen (name))
                    : -1;
  names_check_release (&c);
  return matches;
}
