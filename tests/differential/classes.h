// The known classes of difference between the hook and bash: where the
// hook gives what the C library's glob gives and bash does not.  Each is
// recognised by a rule over the case, not by a list of cases; the table in
// docs/testing.md and kov-glob(7) name the same classes.
#ifndef KOV_DIFFERENTIAL_CLASSES_H
#define KOV_DIFFERENTIAL_CLASSES_H

#include <locale.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "generator.h"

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

// Whether NAME reached "." or ".." through a component of W that is a
// pattern, not the literal "." or ".." (quoted or not).
inline bool
ThroughDots (const Word &w, const std::string &name)
{
  Names pattern = Components (w.Plain ()), got = Components (name);
  for (size_t i = 0; i < got.size () && i < pattern.size (); i++)
    if ((got[i] == "." || got[i] == "..") && pattern[i] != got[i])
      return true;
  return false;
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

// Whether W has C unquoted; with IN_BRACKETS, only inside a bracket
// expression, and neither first nor last in it.
inline bool
HasUnquoted (const Word &w, const char *c, bool in_brackets = false)
{
  const std::vector<Char> &chars = w.chars;
  auto plain = [&chars] (size_t i, const char *what) {
    return i < chars.size () && !chars[i].quoted && chars[i].bytes == what;
  };
  bool inside = false;
  for (size_t i = 0; i < chars.size (); i++) {
    if (!inside && plain (i, "[")) {
      inside = true;
      // A negation, then a ']' or '-' first, are members, not the end.
      size_t first = i + 1;
      if (plain (first, "!") || plain (first, "^"))
        first++;
      if (in_brackets && plain (first, c))
        ; // first: not what is asked for
      else if (!in_brackets && (plain (first, c) || plain (i, c)))
        return true;
      i = plain (first, "]") || plain (first, "-") ? first : first - 1;
      continue;
    }
    if (inside && plain (i, "[") && plain (i + 1, ":")) {
      // A class: its ']' closes nothing.
      for (i += 2;
           i + 1 < chars.size () && !(plain (i, ":") && plain (i + 1, "]"));)
        i++;
      i++;
      continue;
    }
    if (inside && plain (i, "]")) {
      inside = false;
      continue;
    }
    if (plain (i, c) && (!in_brackets || (inside && !plain (i + 1, "]"))))
      return true;
  }
  return false;
}

inline bool
HasNonAscii (const std::string &name)
{
  for (unsigned char c : name)
    if (c >= 0x80)
      return true;
  return false;
}

inline bool
HasNonCharacter (const std::string &name)
{
  for (const std::string &c : CharactersOf (name))
    if (c.size () == 1 && static_cast<unsigned char> (c[0]) >= 0x80)
      return true;
  return false;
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

// Whether there are names in D, and all of them satisfy WHICH.
template <typename Which>
bool
AllOf (const Names &d, Which which)
{
  return !d.empty () && std::all_of (d.begin (), d.end (), which);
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

// The class of the difference between OURS and BASH for W, "" when there
// is none, "unknown" when no rule explains it.
inline std::string
Classify (const Word &w, const char *locale, Names ours, Names bash)
{
  if (ours == bash)
    return "";
  // The classes found so far, each explaining a part of the difference.
  std::string classes;
  auto with = [&classes] (const char *name) {
    return classes + (classes.empty () ? "" : "+") + name;
  };
  // The C library matches "." and ".." like any name with a leading
  // period; bash 5.2 skips them (globskipdots).
  Names without_dots;
  for (const std::string &n : ours)
    if (!ThroughDots (w, n))
      without_dots.push_back (n);
  if (without_dots.size () != ours.size ()) {
    classes = with ("dots");
    ours = without_dots.empty () ? Names{w.Plain ()} : without_dots;
    if (ours == bash)
      return classes;
  }
  // A run of slashes after a directory: glob gives one slash or the run,
  // bash the word as typed or one slash; the same directories either way.
  if (w.ForHook ().find ("//") != std::string::npos) {
    for (Names *side : {&ours, &bash})
      for (std::string &n : *side)
        n = WithoutSlashRuns (n);
    classes = with ("slash-run");
    // Paths that differ in their slashes may sort differently.
    std::sort (ours.begin (), ours.end ());
    std::sort (bash.begin (), bash.end ());
    if (ours == bash)
      return classes;
  }
  // Names strcoll ranks equal (bytes that are no character) come in the
  // order glob's sort leaves them; bash breaks the tie by bytes.
  if (strcmp (locale, "C") != 0 && ours.size () == bash.size ()) {
    bool ties_only = true;
    for (size_t i = 0; i < ours.size () && ties_only; i++)
      ties_only = strcoll (ours[i].c_str (), bash[i].c_str ()) == 0;
    Names a = ours, b = bash;
    std::sort (a.begin (), a.end ());
    std::sort (b.begin (), b.end ());
    if (ties_only && a == b)
      return with ("equal-collation");
  }
  bool utf8 = strcmp (locale, "C") != 0;
  Names differing = Differing (w, ours, bash);
  // Under UTF-8 the C library's matcher lets '?' match within a multibyte
  // character, so that names with such characters are extra (none
  // missing), and it takes a byte that is no character as matching or
  // missing a bracket expression or a '?' where bash does not, so that
  // names with such bytes differ either way.
  if (utf8 && (HasUnquoted (w, "?") || HasUnquoted (w, "["))) {
    bool question = HasUnquoted (w, "?");
    auto within = [&] (const std::string &n) {
      return question &&
             std::find (bash.begin (), bash.end (), n) == bash.end () &&
             HasNonAscii (n) && !HasNonCharacter (n);
    };
    if (AllOf (differing, [&] (const std::string &n) {
          return within (n) || HasNonCharacter (n);
        })) {
      bool any_within =
          std::any_of (differing.begin (), differing.end (), within);
      bool any_byte =
          !std::all_of (differing.begin (), differing.end (), within);
      if (any_within)
        classes = with ("question-mark-in-multibyte");
      return any_byte ? with ("non-character-byte") : classes;
    }
  }
  // Ranges follow the locale's collation in the C library: under
  // en_US.UTF-8 B-a is empty and a-z holds capitals, and under C.UTF-8 a
  // range with a character beyond U+00FF for an end holds no character
  // beyond ASCII, nor does one with a quoted end; bash's default
  // globasciiranges takes them in the order of the characters' codes.
  if (HasUnquoted (w, "-", true) &&
      (strcmp (locale, "en_US.UTF-8") == 0 ||
       (utf8 && (HasNonAscii (w.Plain ()) || AllOf (differing, HasNonAscii)))))
    return with ("range-collation");
  return "unknown";
}

} // namespace differential

#endif
