// Matching glob's names by characters.  Internal to the module.
//
// Under a locale of multibyte characters the C library's matcher also
// takes a name that matches a pattern byte by byte: `??` matches "é" (one
// character of two bytes), `[é]*` matches "über" (whose first byte is é's
// first byte).  A pattern matches characters, so such a name is no match.
//
// char_check_needed (WORD) says whether glob's names for WORD can hold such
// a name: only under a multibyte locale, and only for a word with an
// unquoted '?' or '['.  '*' alone cannot: a literal character that is one
// matches only whole characters of a name that is made of them.
//
// names_check_matches (&C, NAME) then says whether NAME, one of glob's names
// for C's word, matches it by characters: every component of the word that
// holds an unquoted '*', '?' or bracket expression matches NAME's component
// at the same depth, '*' any run of characters, '?' one, a bracket
// expression one character as fnmatch decides for that character alone
// (asked so that it cannot read bytes), any other character itself.
// Where the word's component or the name's is no string of characters (a
// byte that begins none), the C library's byte-by-byte answer stands, as
// it does in bash; so it does where a component's bracket expression is
// one the C library's matcher fails on, or reads otherwise for some
// characters than for others ("[[=x]", "[a-[:alpha:]]"), and where the
// name's components cannot be paired with the word's.  So the check
// removes names and never adds one.
//
// A name of bytes below 0x80 can be taken byte by byte too, where a
// bracket expression holds a multibyte character: `[!a-é]` matches "c"
// through the range from 'a' to é's first byte.  So it is checked against
// components that hold a byte of 0x80 or more.
//
// Cost: one pass over the word when the check starts; then nothing for a
// name of bytes below 0x80 if the word is of such bytes too, and for any
// other a pass over each component that holds a pattern character, with a
// call of fnmatch for each bracket expression and character it has not yet
// been tried against.
#ifndef KOV_CHAR_MATCH_H
#define KOV_CHAR_MATCH_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

bool char_check_needed (const char *word);

// A bracket expression's answer for one character, as fnmatch gave it.
struct bracket_answer {
  const char *bracket; // where in the word it is; null in an empty entry
  uint32_t code;       // the character's bytes
  unsigned char length;
  bool takes;
};

// The check of glob's names for one word: which of its components names
// are checked against, room for one of its bracket expressions,
// NUL-terminated for fnmatch, and the answers fnmatch gave last.
struct names_check {
  const char *word;
  size_t components;
  bool utf8;              // whether the locale's characters are UTF-8's
  bool all_names;         // whether names of bytes below 0x80 are checked too
  unsigned char *checked; // how names are checked at each depth
  char *room;
  char other[MB_LEN_MAX + 1]; // a multibyte character, for fnmatch
  bracket_answer answers[16];
};

// Starts C for WORD; false, with nothing allocated, when memory for it
// cannot be had.
bool names_check_start (names_check *c, const char *word);
bool names_check_matches (names_check *c, const char *name);
// Frees what C holds; C may be released again.
void names_check_release (names_check *c);

// How the component pattern PATTERN (no slash) and the name NAME compare
// by characters in the current locale: 1 when the name matches, 0 when it
// does not, -1 when the C library's answer stands (a component that is no
// string of characters, or one the C library's matcher cannot be followed
// in), or when memory runs out.  What names_check_matches decides for
// each component; for the tests.
int component_matches (const char *pattern, const char *name);

#endif
