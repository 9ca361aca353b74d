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
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "generator.h"
#include "reference.h"

namespace differential {

using Names = std::vector<std::string>;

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
// itself aside where a side keeps it (a name may be the word's own text).
inline Names
Differing (const Word &w, const Names &ours, const Names &bash)
{
  auto is_word = [&w] (const std::string &n) {
    return n == w.Plain () || n == WithoutSlashRuns (w.Plain ());
  };
  Names d;
  for (const Names *side : {&ours, &bash})
    for (const std::string &n :
         side == &ours ? Without (ours, bash) : Without (bash, ours))
      if (!(side->size () == 1 && is_word (n)))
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
// Under C.UTF-8 a bracket expression with a range that ends beyond U+00FF,
// or whose end is quoted, takes no character beyond ASCII, negated or not:
// any such character of NAME disagrees.
inline bool
RangesDisagreeOn (const std::vector<Range> &ranges, const std::string &name,
                  const char *locale)
{
  bool c_utf8 = strcmp (locale, "C.UTF-8") == 0;
  for (const std::string &c : CharactersOf (name))
    for (const Range &r : ranges) {
      uint32_t code = CodeOf (c);
      if (c_utf8 && code >= 0x80 &&
          (r.low.quoted || r.high.quoted || CodeOf (r.low.bytes) > 0xff ||
           CodeOf (r.high.bytes) > 0xff))
        return true;
      bool collated = BracketTakes (r.alone, c);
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
    if (IsPattern (p) && p[0].bytes == ".")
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
    if (IsPattern (pattern[i]) &&
        (AnyNonCharacter (CharactersOf (Word{pattern[i]}.Plain ())) ||
         AnyNonCharacter (CharactersOf (got[i]))))
      return true;
  }
  return false;
}

// Whether NAME lies below a directory the program can search but not read
// (relative to the current directory) at a depth where W's component is
// a quoted name: the C library reads such a directory to match a
// component with a backslash in it, and passes over one it cannot read;
// bash looks the name up.
inline bool
UnderUnlistedDirectory (const Word &w, const std::string &name)
{
  std::vector<Chars> pattern = WordComponents (w);
  Names got = Components (name);
  std::string dir = name[0] == '/' ? "/" : "";
  for (size_t i = 0; i + 1 < got.size () && i + 1 < pattern.size (); i++) {
    dir += got[i] + "/";
    bool quoted = false;
    for (const Char &c : pattern[i + 1])
      quoted = quoted || c.quoted;
    if (quoted && !IsPattern (pattern[i + 1]) &&
        access (dir.c_str (), X_OK) == 0 && access (dir.c_str (), R_OK) != 0)
      return true;
  }
  return false;
}

// POSIX's names of the characters of the portable set that bash knows in
// a collating symbol ([.hyphen.]) and the C library's locales do not.
inline const char *
NamedCharacter (const std::string &name)
{
  static const char *const names[][2] = {
      {"hyphen", "-"},     {"hyphen-minus", "-"}, {"space", " "},
      {"period", "."},     {"full-stop", "."},    {"underscore", "_"},
      {"low-line", "_"},   {"comma", ","},        {"colon", ":"},
      {"slash", "/"},      {"solidus", "/"},      {"plus-sign", "+"},
      {"equals-sign", "="}};
  for (const auto &n : names)
    if (name == n[0])
      return n[1];
  return nullptr;
}

// W as bash reads what the C library takes for no bracket expression at
// all: a collating symbol by POSIX's name is its character, an empty
// element is left out (so that a negated bracket expression of nothing
// else, [![..]] or [^[::]], matches any character), and in the C locale
// an equivalence class of a character of several bytes is that character.
// As a pattern for fnmatch; "" when W holds none of them.  KINDS gets
// which of the three it holds, by the reasons' names (kSymbolName,
// kEmptyElement, kEquivalence).
enum Reason {
  kBytes,
  kCollation,
  kUnlisted,
  kSymbolName,
  kEmptyElement,
  kEquivalence,
  kReasons
};

inline std::string
BashReading (const Word &w, bool c_locale, unsigned *kinds)
{
  *kinds = 0;
  std::string pattern;
  const Chars &c = w.chars;
  for (size_t i = 0; i < c.size (); i++) {
    size_t close;
    if (!IsPlain (c[i], "[") || (close = BracketClose (c, i)) == 0) {
      pattern += Word{{c[i]}}.ForHook ();
      continue;
    }
    std::string bracket = "[";
    size_t k = i + 1;
    bool negated = IsPlain (c[k], "!") || IsPlain (c[k], "^");
    if (negated)
      bracket += c[k++].bytes;
    bool only_empty = true;
    for (; k < close; k++) {
      if (IsPlain (c[k], "[") && k + 1 < close &&
          (IsPlain (c[k + 1], ".") || IsPlain (c[k + 1], ":") ||
           IsPlain (c[k + 1], "="))) {
        const std::string mark = c[k + 1].bytes;
        size_t end = k + 2;
        std::string inside;
        while (end + 1 < close + 1 &&
               !(IsPlain (c[end], mark.c_str ()) && IsPlain (c[end + 1], "]")))
          inside += c[end++].bytes;
        const char *named = mark == "." ? NamedCharacter (inside) : nullptr;
        Reason kind = kSymbolName;
        if (mark == "=" && c_locale && inside.size () > 1 &&
            CharactersOf (inside).size () == 1) {
          named = inside.c_str ();
          kind = kEquivalence;
        }
        if (inside.empty ()) {
          *kinds |= 1u << kEmptyElement; // bash leaves it out
        } else if (named != nullptr) {
          *kinds |= 1u << kind;
          bracket += std::string ("\\") + named;
          only_empty = false;
        } else {
          for (size_t m = k; m <= end + 1; m++)
            bracket += Word{{c[m]}}.ForHook ();
          only_empty = false;
        }
        k = end + 1;
        continue;
      }
      bracket += Word{{c[k]}}.ForHook ();
      only_empty = false;
    }
    pattern += only_empty ? (negated ? "?" : "[]") : bracket + "]";
    i = close;
  }
  return *kinds != 0 ? pattern : "";
}

// Whether each component of NAME matches PATTERN's at its depth (fnmatch,
// one component at a time, so that a byte that is no character in one
// leaves the others matched by characters).
inline bool
MatchesEachComponent (const std::string &pattern, const std::string &name)
{
  Names p = Components (pattern), n = Components (name);
  if (p.size () != n.size ())
    return false;
  for (size_t i = 0; i < p.size (); i++)
    if (fnmatch (p[i].c_str (), n[i].c_str (), FNM_PERIOD) != 0)
      return false;
  return true;
}

// Whether NAME has a character other than X that the word's equivalence
// class [=X=] takes, by characters: the C library's locales give letters
// with accents, and capitals, the primary weight of the letter.
inline bool
EquivalentOtherThan (const Word &w, const std::string &name)
{
  const Chars &c = w.chars;
  for (size_t i = 0; i + 4 < c.size (); i++) {
    if (!IsPlain (c[i], "[") || !IsPlain (c[i + 1], "=") ||
        !IsPlain (c[i + 3], "=") || !IsPlain (c[i + 4], "]"))
      continue;
    std::string x = c[i + 2].bytes;
    for (const std::string &n : CharactersOf (name))
      if (n != x && BracketTakes ("[[=" + x + "=]]", n))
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
  // Then the names are compared with their runs collapsed.
  bool runs = w.ForHook ().find ("//") != std::string::npos;
  if (runs) {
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
  //  - a directory that can be searched but not read: the name is one
  //    bash finds below it by looking it up (UnderUnlistedDirectory);
  //  - what the C library takes for no bracket expression: the word keeps
  //    as typed, and the name is one bash's reading matches (BashReading);
  //  - equivalence classes: the name has a character other than the one
  //    named that the C library's locale gives its weight.
  //  - an equivalence class in a word bash takes for no pattern, which
  //    bash's matcher of characters does with some (`[![=é=]]`,
  //    `[!éB-a[=a=]]` under C.UTF-8).
  Names differing = Differing (w, a, bash);
  if (differing.empty ())
    return "unknown";
  bool utf8 = strcmp (locale, "C") != 0;
  std::vector<Range> ranges = RangesOf (w);
  unsigned kinds;
  std::string bash_reading = BashReading (w, !utf8, &kinds);
  if (runs)
    bash_reading = WithoutSlashRuns (bash_reading);
  bool ours_kept = a.size () == 1 &&
                   WithoutSlashRuns (a[0]) == WithoutSlashRuns (w.Plain ());
  bool bash_kept = bash.size () == 1 &&
                   WithoutSlashRuns (bash[0]) == WithoutSlashRuns (w.Plain ());
  bool equivalence = w.ForHook ().find ("[=") != std::string::npos;
  static const char *const names[kReasons] = {
      "non-character-byte",    "range-collation",       "unlisted-directory",
      "collating-symbol-name", "empty-bracket-element", "equivalence-class"};
  bool used[kReasons] = {};
  for (const std::string &n : differing) {
    bool ours_only = std::find (a.begin (), a.end (), n) != a.end ();
    int reason = kReasons;
    bool read_by_bash = false;
    if (utf8 && MatchedAsBytes (w, n))
      reason = kBytes;
    else if (utf8 && RangesDisagreeOn (ranges, n, locale))
      reason = kCollation;
    else if (!ours_only && UnderUnlistedDirectory (w, n))
      reason = kUnlisted;
    else if (!ours_only && !bash_reading.empty () &&
             (MatchesEachComponent (bash_reading, n) ||
              (ours_kept &&
               (kinds & (1u << kSymbolName | 1u << kEmptyElement)))))
      // The second: the C library matched nothing with the word, and bash
      // reads such elements in ways of its own ([]-[..]a-é], [![.x.][==]]).
      read_by_bash = true;
    else if (equivalence &&
             ((ours_only && bash_kept) || (utf8 && EquivalentOtherThan (w, n))))
      reason = kEquivalence;
    if (read_by_bash) {
      for (int r = 0; r < kReasons; r++)
        used[r] = used[r] || (kinds & 1u << r) != 0;
      continue;
    }
    if (reason == kReasons)
      return "unknown";
    used[reason] = true;
  }
  if (runs)
    classes = with ("slash-run");
  for (int r = 0; r < kReasons; r++)
    if (used[r])
      classes = with (names[r]);
  return classes;
}

} // namespace differential

#endif
