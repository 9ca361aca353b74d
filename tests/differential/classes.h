// The known classes of difference between the hook and bash: where the
// hook gives what the C library's glob gives and bash does not.  Each is
// recognised by a rule over the case, not by a list of cases; the table in
// docs/testing.md and kov-glob(7) name the same classes.
#ifndef KOV_DIFFERENTIAL_CLASSES_H
#define KOV_DIFFERENTIAL_CLASSES_H

#include <fnmatch.h>
#include <locale.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "generator.h"
#include "reference.h"

namespace differential {

using Names = std::vector<std::string>;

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

inline std::string
WithoutSlashRuns (const std::string &name)
{
  std::string s;
  for (char c : name)
    if (c != '/' || s.empty () || s.back () != '/')
      s += c;
  return s;
}

// The names of A that B lacks, counting repeats.
inline Names
Without (Names a, const Names &b)
{
  for (const std::string &n : b) {
    auto at = std::find (a.begin (), a.end (), n);
    if (at != a.end ())
      a.erase (at);
  }
  return a;
}

// The names one answer has and the other lacks, counting repeats, the word
// itself (kept by one side) aside.
inline Names
Differing (const Word &w, const Names &ours, const Names &bash)
{
  Names d;
  for (const Names &side : {Without (ours, bash), Without (bash, ours)})
    for (const std::string &n : side)
      if (n != w.Plain () && n != WithoutSlashRuns (w.Plain ()))
        d.push_back (n);
  return d;
}

// The strings NUL_TERMINATED holds, each ended by a NUL byte.
inline Names
SplitAtNul (const std::string &nul_terminated)
{
  Names names;
  for (size_t start = 0, end;
       (end = nul_terminated.find ('\0', start)) != std::string::npos;
       start = end + 1)
    names.push_back (nul_terminated.substr (start, end - start));
  return names;
}

// The code point of the UTF-8 character C, or of the byte it is.
inline uint32_t
CodeOf (const std::string &c)
{
  unsigned char b = static_cast<unsigned char> (c[0]);
  if (c.size () == 1)
    return b;
  uint32_t code = b & (0x7f >> c.size ());
  for (size_t i = 1; i < c.size (); i++)
    code = code << 6 | (static_cast<unsigned char> (c[i]) & 0x3f);
  return code;
}

// The ranges of W's bracket expressions, each as the bracket expression
// of that range alone and its two ends.
struct Range {
  std::string alone;
  Char low, high;
};

inline std::vector<Range>
RangesOf (const Word &w)
{
  std::vector<Range> ranges;
  for (const Chars &part : WordComponents (w))
    for (size_t i = 0; i < part.size (); i++) {
      size_t close;
      if (!IsPlain (part[i], "[") || (close = BracketClose (part, i)) == 0)
        continue;
      size_t k = i + 1;
      if (IsPlain (part[k], "!") || IsPlain (part[k], "^"))
        k++;
      for (; k + 2 < close; k++)
        if (IsPlain (part[k + 1], "-") && !IsPlain (part[k], "[") &&
            !IsPlain (part[k + 2], "[")) {
          Word alone{
              {{"[", false}, part[k], {"-", false}, part[k + 2], {"]", false}}};
          ranges.push_back ({alone.ForHook (), part[k], part[k + 2]});
        }
      i = close;
    }
  return ranges;
}

// Whether some character of NAME is in some range of W by the locale's
// collation and not by the characters' codes, or the other way round.
inline bool
RangesDisagreeOn (const std::vector<Range> &ranges, const std::string &name)
{
  for (const std::string &c : CharactersOf (name))
    for (const Range &r : ranges) {
      // By characters only (reference.h says why).
      bool collated =
          fnmatch ((r.alone + "?").c_str (), (c + "\xc3\xa9").c_str (), 0) ==
          0;
      uint32_t code = CodeOf (c);
      bool by_code =
          CodeOf (r.low.bytes) <= code && code <= CodeOf (r.high.bytes);
      if (collated != by_code)
        return true;
    }
  return false;
}

// Whether NAME reached "." or ".." through a component of W that begins
// with a period and is a pattern: bash skips those, glob does not.
inline bool
ThroughDotsByPattern (const Word &w, const std::string &name)
{
  std::vector<Chars> pattern = WordComponents (w);
  Names got = Components (name);
  for (size_t i = 0; i < got.size () && i < pattern.size (); i++) {
    if (got[i] != "." && got[i] != "..")
      continue;
    const Chars &p = pattern[i];
    bool literal = true;
    for (const Piece &piece : Pieces (p))
      literal = literal && piece.what == Piece::kLiteral;
    if (!literal && !p.empty () && p[0].bytes == ".")
      return true;
  }
  return false;
}

// Whether NAME has, at a depth where W's component is a pattern, a
// component that is no string of characters, or W's component is none:
// the C library and bash then both match byte by byte, each as its own
// matcher reads bytes.
inline bool
MatchedAsBytes (const Word &w, const std::string &name)
{
  std::vector<Chars> pattern = WordComponents (w);
  Names got = Components (name);
  for (size_t i = 0; i < got.size () && i < pattern.size (); i++) {
    std::string bytes;
    bool any_pattern = false;
    for (const Piece &p : Pieces (pattern[i]))
      any_pattern = any_pattern || p.what != Piece::kLiteral;
    for (const Char &c : pattern[i])
      bytes += c.bytes;
    if (any_pattern && (AnyNonCharacter (CharactersOf (bytes)) ||
                        AnyNonCharacter (CharactersOf (got[i]))))
      return true;
  }
  return false;
}

// The class of the difference between OURS and BASH for W, "" when there
// is none, "unknown" when no rule explains it.  A class explains a case
// only when OURS is exactly REFERENCE (the hook's answer by its own rules,
// computed apart from it: reference.h), and then only names for which the
// class's own reason holds.
inline std::string
Classify (const Word &w, const char *locale, const Names &ours, Names bash,
          const Names &reference)
{
  if (ours != reference)
    return "unknown";
  if (ours == bash)
    return "";
  Names a = ours;
  // The classes found so far, each explaining a part of the difference.
  std::string classes;
  auto with = [&classes] (const char *name) {
    return classes + (classes.empty () ? "" : "+") + name;
  };
  // The C library matches "." and ".." like any name with a leading
  // period; bash 5.2 skips them (globskipdots).  Only names bash lacks.
  Names without_dots;
  for (const std::string &n : a)
    if (!ThroughDotsByPattern (w, n) ||
        std::find (bash.begin (), bash.end (), n) != bash.end ())
      without_dots.push_back (n);
  if (without_dots.size () != a.size ()) {
    classes = with ("dots");
    a = without_dots.empty () ? Names{w.Plain ()} : without_dots;
    if (a == bash)
      return classes;
  }
  // A run of slashes after a directory: glob gives one slash or the run,
  // bash the word as typed or one slash; with the runs collapsed, the same
  // names (paths that differ in their slashes may collate in another
  // order).
  if (w.ForHook ().find ("//") != std::string::npos) {
    for (Names *side : {&a, &bash})
      for (std::string &n : *side)
        n = WithoutSlashRuns (n);
    Names x = a, y = bash;
    std::sort (x.begin (), x.end ());
    std::sort (y.begin (), y.end ());
    if (x == y)
      return with ("slash-run");
  }
  // Names strcoll ranks equal (bytes that are no character) come in the
  // order glob's sort leaves them; bash breaks the tie by bytes.  Each
  // name out of place is tied with the one in its place.
  if (strcmp (locale, "C") != 0 && a.size () == bash.size ()) {
    bool ties_only = true;
    for (size_t i = 0; i < a.size () && ties_only; i++)
      ties_only = strcoll (a[i].c_str (), bash[i].c_str ()) == 0;
    Names x = a, y = bash;
    std::sort (x.begin (), x.end ());
    std::sort (y.begin (), y.end ());
    if (ties_only && x == y)
      return with ("equal-collation");
  }
  // What is left must be names each of which one of these reasons
  // explains:
  //  - bytes that are no character: the name is matched byte by byte, by
  //    the C library's matcher and by bash's, each reading bytes its way;
  //  - ranges follow the locale's collation in the C library, the
  //    characters' codes in bash (globasciiranges): the name has a
  //    character on which some range of the word disagrees so.
  if (strcmp (locale, "C") == 0)
    return "unknown";
  Names differing = Differing (w, a, bash);
  std::vector<Range> ranges = RangesOf (w);
  bool bytes = false, collation = false;
  for (const std::string &n : differing)
    if (MatchedAsBytes (w, n))
      bytes = true;
    else if (RangesDisagreeOn (ranges, n))
      collation = true;
    else
      return "unknown";
  if (differing.empty ())
    return "unknown";
  if (bytes)
    classes = with ("non-character-byte");
  if (collation)
    classes = with ("range-collation");
  return classes;
}

} // namespace differential

#endif
