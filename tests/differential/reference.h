// What the hook must give for a generated word, computed apart from the
// module: glob(3) with no flags on the word as a host hands it, then the
// hook's documented rules, each written again here from the word's
// characters (not from the module's code):
//   - a word that ends in a slash names directories only;
//   - under a locale of multibyte characters a name is kept only where it
//     matches by characters (kov-glob(7), "Matching by characters");
//   - a word none of whose names is left is kept as typed.
// The comparison with bash holds the hook to this answer exactly, in
// order, before any class of difference may explain a case.
#ifndef KOV_DIFFERENTIAL_REFERENCE_H
#define KOV_DIFFERENTIAL_REFERENCE_H

#include <fnmatch.h>
#include <glob.h>
#include <stdlib.h>
#include <wctype.h>

#include <string>
#include <vector>

#include "generator.h"

namespace differential {

using Names = std::vector<std::string>;
using Chars = std::vector<Char>;

// The components of PATH, split at runs of slashes.
inline Names
Components (const std::string &path)
{
  Names parts;
  std::string part;
  for (char c : path + "/")
    if (c != '/')
      part += c;
    else if (!part.empty ()) {
      parts.push_back (part);
      part.clear ();
    }
  return parts;
}

inline bool
IsPlain (const Char &c, const char *what)
{
  return !c.quoted && c.bytes == what;
}

// The word's components: its characters between slashes, runs of slashes
// and empty components left out.
inline std::vector<Chars>
WordComponents (const Word &w)
{
  std::vector<Chars> parts (1);
  for (const Char &c : w.chars)
    if (c.bytes != "/")
      parts.back ().push_back (c);
    else if (!parts.back ().empty ())
      parts.emplace_back ();
  if (parts.back ().empty ())
    parts.pop_back ();
  return parts;
}

// One element of a component: '*', '?', a bracket expression (its text as
// the hook is handed it; UNSURE as BracketClose says), or a character that
// stands for itself.
struct Piece {
  enum { kStar, kOne, kBracket, kLiteral } what;
  std::string text;
  bool unsure = false;
};

// Where the bracket expression opened by the unquoted '[' at I ends (its
// unquoted ']'), or 0 when none closes it.  With UNSURE, whether it holds
// an element the C library's matcher reads otherwise than bash, and
// otherwise for some characters than for others: an empty one ([..],
// [::], [==]), an equivalence class of more than one character, a class
// no locale has.  The hook's rules leave glob's answer standing there.
inline size_t
BracketClose (const Chars &chars, size_t i, bool *unsure = nullptr)
{
  size_t k = i + 1;
  if (k < chars.size () && (IsPlain (chars[k], "!") || IsPlain (chars[k], "^")))
    k++;
  for (size_t first = k; k < chars.size (); k++) {
    if (IsPlain (chars[k], "]") && k != first)
      return k;
    // A range whose end looks like a class or an equivalence class.
    if (unsure != nullptr && k > first && IsPlain (chars[k - 1], "-") &&
        IsPlain (chars[k], "[") && k + 1 < chars.size () &&
        (IsPlain (chars[k + 1], ":") || IsPlain (chars[k + 1], "=")))
      *unsure = true;
    // [:class:], [=c=] and [.s.] hold their own ']'.
    if (IsPlain (chars[k], "[") && k + 1 < chars.size () &&
        (IsPlain (chars[k + 1], ":") || IsPlain (chars[k + 1], "=") ||
         IsPlain (chars[k + 1], "."))) {
      const std::string mark = chars[k + 1].bytes;
      for (size_t m = k + 2; m + 1 < chars.size (); m++)
        if (IsPlain (chars[m], mark.c_str ()) && IsPlain (chars[m + 1], "]")) {
          std::string inside;
          for (size_t n = k + 2; n < m; n++)
            inside += chars[n].bytes;
          if (unsure != nullptr &&
              (inside.empty () || (mark == "=" && m != k + 3) ||
               (mark == ":" && wctype (inside.c_str ()) == 0)))
            *unsure = true;
          k = m + 1;
          break;
        }
    }
  }
  return 0;
}

inline std::vector<Piece>
Pieces (const Chars &chars)
{
  std::vector<Piece> pieces;
  for (size_t i = 0; i < chars.size (); i++) {
    const Char &c = chars[i];
    size_t close;
    if (IsPlain (c, "*"))
      pieces.push_back ({Piece::kStar, ""});
    else if (IsPlain (c, "?"))
      pieces.push_back ({Piece::kOne, ""});
    else if (bool unsure = false;
             IsPlain (c, "[") &&
             (close = BracketClose (chars, i, &unsure)) != 0) {
      Word bracket{Chars (chars.begin () + i, chars.begin () + close + 1)};
      pieces.push_back ({Piece::kBracket, bracket.ForHook (), unsure});
      i = close;
    } else
      pieces.push_back ({Piece::kLiteral, c.bytes});
  }
  return pieces;
}

// Whether the component CHARS holds a pattern character: '*', '?' or a
// bracket expression.
inline bool
IsPattern (const Chars &chars)
{
  for (const Piece &p : Pieces (chars))
    if (p.what != Piece::kLiteral)
      return true;
  return false;
}

// Whether the bracket expression BRACKET (as the hook is handed it) takes
// the character C, by characters: it is asked with a '?' after it and C
// with a multibyte character after it, since fnmatch reads a pattern byte
// by byte too, where a range of multibyte characters holds other bytes.
inline bool
BracketTakes (const std::string &bracket, const std::string &c)
{
  return fnmatch ((bracket + "?").c_str (), (c + "\xc3\xa9").c_str (), 0) == 0;
}

// Whether a string of characters (as CharactersOf splits it) holds a byte
// that begins none.
inline bool
AnyNonCharacter (const std::vector<std::string> &chars)
{
  for (const std::string &c : chars)
    if (c.size () == 1 && static_cast<unsigned char> (c[0]) >= 0x80)
      return true;
  return false;
}

inline bool
MatchPieces (const std::vector<Piece> &p, size_t pi,
             const std::vector<std::string> &n, size_t ni)
{
  if (pi == p.size ())
    return ni == n.size ();
  if (p[pi].what == Piece::kStar) {
    for (size_t k = ni; k <= n.size (); k++)
      if (MatchPieces (p, pi + 1, n, k))
        return true;
    return false;
  }
  if (ni == n.size ())
    return false;
  bool one =
      p[pi].what == Piece::kOne ||
      (p[pi].what == Piece::kLiteral && p[pi].text == n[ni]) ||
      (p[pi].what == Piece::kBracket && BracketTakes (p[pi].text, n[ni]));
  return one && MatchPieces (p, pi + 1, n, ni + 1);
}

// Whether NAME, one of glob's names for W, matches W by characters; true
// where the rule leaves glob's answer standing.  Under UTF-8.
inline bool
MatchesByCharacters (const Word &w, const std::string &name)
{
  std::vector<Chars> word = WordComponents (w);
  Names parts = Components (name);
  if (parts.size () != word.size ())
    return true;
  for (size_t i = 0; i < word.size (); i++) {
    std::vector<Piece> pieces = Pieces (word[i]);
    bool unsure = false;
    for (const Piece &p : pieces)
      unsure = unsure || p.unsure;
    std::vector<std::string> name_chars = CharactersOf (parts[i]);
    if (!IsPattern (word[i]) || unsure ||
        AnyNonCharacter (CharactersOf (Word{word[i]}.Plain ())) ||
        AnyNonCharacter (name_chars))
      continue;
    if (!MatchPieces (pieces, 0, name_chars, 0))
      return false;
  }
  return true;
}

using GlobFunction = int (*) (const char *, int, int (*) (const char *, int),
                              glob_t *);

// What the hook must give for W in the current directory and locale, with
// GLOB the C library's glob.
inline Names
Reference (const Word &w, GlobFunction glob_function)
{
  std::string word = w.ForHook ();
  glob_t g;
  Names names;
  if (glob_function (word.c_str (), 0, nullptr, &g) == 0) {
    bool dirs_only = word.back () == '/';
    for (size_t i = 0; i < g.gl_pathc; i++) {
      std::string name = g.gl_pathv[i];
      if (dirs_only && name.back () != '/')
        continue;
      if (MB_CUR_MAX > 1 && !MatchesByCharacters (w, name))
        continue;
      names.push_back (name);
    }
  }
  globfree (&g);
  return names.empty () ? Names{w.Plain ()} : names;
}

} // namespace differential

#endif
