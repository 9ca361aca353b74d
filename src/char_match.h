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
// expression one character as the C library decides for that character
// alone, any other character itself.  Where the word's component or the
// name's is no string of characters (a byte that begins none), the C
// library's byte-by-byte answer stands, as it does in bash; so it does
// where a component's bracket expression is one the C library can match
// nothing with, or the name's components cannot be paired with the word's.
// So the check removes names and never adds one.
//
// Cost: nothing for a name of bytes below 0x80; for any other, a pass over
// each component that holds a pattern character, with a call of fnmatch for
// each bracket expression tried against a character.
#ifndef KOV_CHAR_MATCH_H
#define KOV_CHAR_MATCH_H

#include <stddef.h>

bool char_check_needed (const char *word);

// The check of glob's names for one word.  ROOM holds a bracket expression
// of the word, NUL-terminated for fnmatch, while one is tried; it is
// allocated by names_check_start when the word has a '[' at all.
struct names_check {
  const char *word;
  char *room;
};

// Starts C for WORD; false, with nothing allocated, when ROOM cannot be had.
bool names_check_start (names_check *c, const char *word);
bool names_check_matches (names_check *c, const char *name);
// Frees what C holds; C may be released again, or never started, if it is
// zeroed.
void names_check_release (names_check *c);

// How one component pattern (PATTERN to PATTERN_END, no slash) and one name
// (NAME to NAME_END) compare by characters, in the current locale: 1 when
// the name matches, 0 when it does not, -1 when the C library's answer
// stands (a component that is no string of characters, or a bracket
// expression the C library can match nothing with).  ROOM has room for the
// pattern and a NUL.  What names_check_matches uses for each component.
int component_matches (const char *pattern, const char *pattern_end,
                       const char *name, const char *name_end, char *room);

#endif
