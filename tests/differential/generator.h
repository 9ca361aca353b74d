// Trees of hostile names and words over them, generated from a seed: the
// cases of the comparison of the hook with bash (differential.cc) and of the
// example shell with bash.  A word is a sequence of characters, each typed
// plain or quoted; from it come the word as a host hands it to the hook (a
// backslash before each quoted character but a slash), the word as typed at
// bash, and the word as both print it when it matches nothing.
//
// The same seed gives the same cases on every machine: the generator uses
// its own random numbers, not the standard library's distributions.
#ifndef KOV_DIFFERENTIAL_GENERATOR_H
#define KOV_DIFFERENTIAL_GENERATOR_H

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace differential {

// splitmix64: small, fast, and the same everywhere.
class Random {
public:
  explicit Random (uint64_t seed) : state_ (seed)
  {
  }
  // Two numbers name a stream: the run's seed and a case or tree number.
  Random (uint64_t seed, uint64_t stream)
      : state_ (seed * 0x9e3779b97f4a7c15u ^ (stream + 0x632be59bd9b4e019u))
  {
    Next ();
  }
  uint64_t Next ()
  {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  // A number in [0, n).
  size_t Below (size_t n)
  {
    return static_cast<size_t> (Next () % n);
  }
  bool OneIn (size_t n)
  {
    return Below (n) == 0;
  }
  template <typename T> const T &Pick (const std::vector<T> &v)
  {
    return v[Below (v.size ())];
  }

private:
  uint64_t state_;
};

// ---- Trees ----

enum class Kind { kFile, kDir, kLinkToFile, kLinkToDir, kDangling, kFifo };

struct Entry {
  std::string path; // relative to the tree's root
  Kind kind;
  std::string target;    // of a link
  bool locked;           // a directory its owner cannot read or search
  bool unlisted = false; // a directory its owner can search, not read
};

// Entries in creation order: a directory before what it holds.
struct Tree {
  std::vector<Entry> entries;
};

// Pieces of names: ordinary letters and digits that sort differently by
// case and locale, leading dots and dashes, the pattern characters, a space,
// a newline, UTF-8 characters of two, three and four bytes, precomposed
// and combining, and bytes that are not UTF-8.
inline const std::vector<std::string> &
NamePieces ()
{
  static const std::vector<std::string> pieces = {"a",
                                                  "b",
                                                  "c",
                                                  "ab",
                                                  "B",
                                                  "A",
                                                  "Z",
                                                  "z",
                                                  "0",
                                                  "9",
                                                  "x",
                                                  ".",
                                                  "-",
                                                  "_",
                                                  " ",
                                                  "*",
                                                  "?",
                                                  "[",
                                                  "]",
                                                  "!",
                                                  "^",
                                                  "\\",
                                                  "\n",
                                                  "\xc3\xa9",
                                                  "e\xcc\x81",
                                                  "\xc3\x84",
                                                  "\xc3\xa4",
                                                  "\xc3\x9f",
                                                  "\xff",
                                                  "\x80",
                                                  "\xe9",
                                                  "f.c",
                                                  "--",
                                                  ".h",
                                                  "[a]",
                                                  "x]",
                                                  "\xc3\xbc",
                                                  "\xc3\xa9\xc3\xbc",
                                                  "\xe2\x82\xac",
                                                  "\xf0\x9f\x98\x80"};
  return pieces;
}

// Multibyte characters, drawn as often as all other pieces together.
inline const std::vector<std::string> &
MultibytePieces ()
{
  static const std::vector<std::string> pieces = [] {
    std::vector<std::string> v;
    for (const std::string &p : NamePieces ())
      if (p.size () > 1 && static_cast<unsigned char> (p[0]) >= 0xc2)
        v.push_back (p);
    return v;
  }();
  return pieces;
}

inline std::string
Name (Random &r)
{
  // Now and then a name of 254 bytes, where the C library's matcher once
  // fell back to bytes: of two-byte letters or of ASCII.
  if (r.OneIn (40)) {
    std::string name;
    bool letters = r.OneIn (2);
    for (size_t bytes = 0; bytes < 254; bytes += letters ? 2 : 1)
      name += letters ? "\xc3\xa9" : "x";
    return name;
  }
  std::string name;
  size_t n = 1 + r.Below (3);
  for (size_t i = 0; i < n; i++)
    name += r.Pick (r.OneIn (2) ? MultibytePieces () : NamePieces ());
  if (name == "." || name == "..")
    name += "d";
  return name;
}

inline Tree
MakeTree (Random &r)
{
  Tree t;
  std::vector<std::string> dirs{""}; // the root
  std::vector<std::string> files;
  size_t n = 12 + r.Below (14);
  for (size_t i = 0; i < n; i++) {
    std::string parent = r.Pick (dirs);
    // A few levels at most.
    if (std::count (parent.begin (), parent.end (), '/') >= 3)
      parent = "";
    // Now and then a name used elsewhere already, so that one word with a
    // wildcard directory part finds files of several kinds under it.
    std::string name = Name (r);
    if (!t.entries.empty () && r.OneIn (3)) {
      const std::string &other = r.Pick (t.entries).path;
      name = other.substr (other.rfind ('/') + 1);
    }
    std::string path = parent + name;
    bool taken = false;
    for (const Entry &e : t.entries)
      taken = taken || e.path == path;
    if (taken)
      continue;
    Entry e{path, Kind::kFile, "", false};
    size_t k = r.Below (20);
    if (k < 7)
      e.kind = Kind::kDir;
    else if (k < 8 && !files.empty ())
      e.kind = Kind::kLinkToFile;
    else if (k < 9 && dirs.size () > 1)
      e.kind = Kind::kLinkToDir;
    else if (k < 10)
      e.kind = Kind::kDangling;
    else if (k < 11)
      e.kind = Kind::kFifo;
    if (e.kind == Kind::kLinkToFile || e.kind == Kind::kLinkToDir) {
      // Relative to the link's directory: up to the root, then down.
      std::string up;
      for (char c : parent)
        if (c == '/')
          up += "../";
      e.target =
          up + (e.kind == Kind::kLinkToFile ? r.Pick (files) : r.Pick (dirs));
      if (e.target.empty () || e.target.back () == '/')
        e.target += ".";
    } else if (e.kind == Kind::kDangling)
      e.target = "nowhere";
    if (e.kind == Kind::kDir) {
      e.locked = r.OneIn (8);
      e.unlisted = !e.locked && r.OneIn (7);
      if (!e.locked)
        dirs.push_back (path + "/");
      t.entries.push_back (e);
      if (e.locked) // something it hides
        t.entries.push_back ({path + "/hidden", Kind::kFile, "", false});
      continue;
    }
    if (e.kind == Kind::kFile)
      files.push_back (path);
    t.entries.push_back (e);
  }
  return t;
}

// Makes TOP/u/v/t, where a tree is made: deep enough that the ".."
// components of a word (three at most) stay within TOP.  Its path, or "".
inline std::string
MakeTreeDirectory (const std::string &top)
{
  std::string dir = top;
  for (const char *part : {"/u", "/v", "/t"})
    if (mkdir ((dir += part).c_str (), 0755) != 0)
      return "";
  return dir;
}

// Makes TREE in the directory ROOT; false when it cannot.
inline bool
Build (const Tree &tree, const std::string &root)
{
  for (const Entry &e : tree.entries) {
    std::string path = root + "/" + e.path;
    int rc = 0;
    switch (e.kind) {
    case Kind::kFile:
      rc = close (open (path.c_str (), O_CREAT | O_WRONLY, 0644));
      break;
    case Kind::kDir:
      rc = mkdir (path.c_str (), 0755);
      break;
    case Kind::kFifo:
      rc = mkfifo (path.c_str (), 0644);
      break;
    default:
      rc = symlink (e.target.c_str (), path.c_str ());
    }
    if (rc != 0)
      return false;
  }
  for (const Entry &e : tree.entries)
    if ((e.locked || e.unlisted) &&
        chmod ((root + "/" + e.path).c_str (), e.locked ? 0 : 0311) != 0)
      return false;
  return true;
}

// Bytes as a shell's ANSI-C quoted string, $'...': quoted whatever they
// are, in bash and in the example shell alike, with the bytes that are not
// printable ASCII, the backslash and the quote as \xHH.
inline std::string
AnsiC (const std::string &bytes)
{
  std::string s = "$'";
  char hex[8];
  for (unsigned char c : bytes)
    if (c < 0x20 || c >= 0x7f || c == '\\' || c == '\'') {
      snprintf (hex, sizeof hex, "\\x%02x", c);
      s += hex;
    } else
      s += static_cast<char> (c);
  return s + "'";
}

// A shell command that makes TREE in the current directory.
inline std::string
RebuildCommand (const Tree &tree)
{
  std::string cmd;
  for (const Entry &e : tree.entries) {
    std::string p = AnsiC (e.path);
    switch (e.kind) {
    case Kind::kFile:
      cmd += ": > " + p;
      break;
    case Kind::kDir:
      cmd += "mkdir " + p;
      break;
    case Kind::kFifo:
      cmd += "mkfifo " + p;
      break;
    default:
      cmd += "ln -s " + AnsiC (e.target) + " " + p;
    }
    cmd += "; ";
  }
  for (const Entry &e : tree.entries)
    if (e.locked || e.unlisted)
      cmd += std::string (e.locked ? "chmod 0 " : "chmod 311 ") +
             AnsiC (e.path) + "; ";
  return cmd;
}

// ---- Words ----

struct Char {
  std::string bytes; // one character, or one byte that is none
  bool quoted;
};

struct Word {
  std::vector<Char> chars;

  // As a host hands it to the hook: a backslash before every quoted
  // character but a slash.
  std::string ForHook () const
  {
    std::string s;
    for (const Char &c : chars)
      s += (c.quoted && c.bytes != "/" ? "\\" : "") + c.bytes;
    return s;
  }
  // As typed at a shell: quoted characters in ANSI-C quotes, the rest as
  // they are (only characters a shell passes on unquoted are left so).
  std::string Typed () const
  {
    std::string s;
    for (const Char &c : chars)
      s += c.quoted ? AnsiC (c.bytes) : c.bytes;
    return s;
  }
  // As typed at a POSIX shell, its quoted characters in runs, each run in
  // single quotes, in double quotes, or a backslash before each character,
  // as R chooses: for the example shell, which reads no $'...'.  Not for a
  // word with a newline, which a terminal would end the line at.
  std::string TypedAtAShell (Random &r) const
  {
    std::string s;
    for (size_t i = 0; i < chars.size ();) {
      if (!chars[i].quoted) {
        s += chars[i++].bytes;
        continue;
      }
      size_t end = i;
      std::string run;
      while (end < chars.size () && chars[end].quoted)
        run += chars[end++].bytes;
      size_t style = r.Below (3);
      if (style == 0 && run.find ('\'') == std::string::npos)
        s += "'" + run + "'";
      else if (style == 1) {
        s += '"';
        for (char c : run)
          s += std::string (
                   c == '"' || c == '\\' || c == '$' || c == '`' ? "\\" : "") +
               c;
        s += '"';
      } else
        for (size_t k = i; k < end; k++)
          s += "\\" + chars[k].bytes;
      i = end;
    }
    return s;
  }
  // As both print it when it matches nothing: without its quoting.
  std::string Plain () const
  {
    std::string s;
    for (const Char &c : chars)
      s += c.bytes;
    return s;
  }
};

// Whether a shell passes C on as itself unquoted, and glob reads it as
// itself or as the pattern character it is.
inline bool
PlainInAShell (const std::string &c)
{
  if (c.size () > 1)
    return static_cast<unsigned char> (c[0]) >= 0xc2; // a UTF-8 letter
  unsigned char b = static_cast<unsigned char> (c[0]);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
         (b >= '0' && b <= '9') ||
         std::string ("*?[]!^-._,:=+@%/").find (b) != std::string::npos;
}

// The characters of NAME, each a whole UTF-8 character or a lone byte.
inline std::vector<std::string>
CharactersOf (const std::string &name)
{
  std::vector<std::string> chars;
  for (size_t i = 0; i < name.size ();) {
    unsigned char b = static_cast<unsigned char> (name[i]);
    size_t n = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc2 ? 2 : 1;
    if (n > 1 && i + n <= name.size ()) {
      bool valid = true;
      for (size_t k = 1; k < n; k++)
        valid =
            valid && (static_cast<unsigned char> (name[i + k]) & 0xc0) == 0x80;
      if (!valid)
        n = 1;
    } else
      n = 1;
    chars.push_back (name.substr (i, n));
    i += n;
  }
  return chars;
}

// Appends NAME's characters (from FROM, COUNT of them) as literals: quoted
// where the shell or glob would read them otherwise, and now and then
// quoted though they need not be.
inline void
AppendLiteral (Word &w, Random &r, const std::string &name, size_t from = 0,
               size_t count = SIZE_MAX)
{
  std::vector<std::string> chars = CharactersOf (name);
  for (size_t i = from; i < chars.size () && i - from < count; i++) {
    const std::string &c = chars[i];
    bool special = c.size () == 1 &&
                   std::string ("*?[]\\").find (c[0]) != std::string::npos;
    // Multibyte characters quoted often: quoting them whole is where a
    // shell most easily goes wrong.
    bool odd = c.size () > 1 ? r.OneIn (3) : r.OneIn (12);
    w.chars.push_back ({c, special || !PlainInAShell (c) || odd});
  }
}

// A bracket expression whose members come from NAME's characters and from
// ranges, classes, negation, ']' first and '-' first or last.
inline void
AppendBracket (Word &w, Random &r, const std::string &name)
{
  std::vector<std::string> chars = CharactersOf (name);
  w.chars.push_back ({"[", false});
  if (r.OneIn (4))
    w.chars.push_back ({r.OneIn (2) ? "!" : "^", false});
  if (r.OneIn (6))
    w.chars.push_back ({"]", false});
  if (r.OneIn (8))
    w.chars.push_back ({"-", false});
  size_t members = 1 + r.Below (3);
  static const std::vector<std::string> classes = {
      "[:alpha:]", "[:upper:]", "[:lower:]", "[:digit:]",
      "[:punct:]", "[:space:]", "[:alnum:]", "[:print:]"};
  static const std::vector<std::string> ranges = {
      "a-c", "A-Z", "a-z", "0-9", "B-a", "a-\xc3\xa9", "z-a"};
  // Collating symbols by name (which the C library's locales do not
  // know), elements with nothing in them, and equivalence classes.
  static const std::vector<std::string> elements = {
      "[.hyphen.]", "[.space.]", "[.period.]", "[.underscore.]", "[..]", "[::]",
      "[==]",       "[=a=]",     "[=e=]",      "[=\xc3\xa9=]"};
  for (size_t i = 0; i < members; i++) {
    size_t k = r.Below (7);
    if (k == 6) {
      for (const std::string &c : CharactersOf (r.Pick (elements)))
        w.chars.push_back ({c, false});
      continue;
    }
    if (k < 3 && !chars.empty ()) {
      const std::string &c = r.Pick (chars);
      bool special = c == "]" || c == "-" || c == "!" || c == "^" || c == "[" ||
                     c == "\\" || c == "/";
      if (c == "/")
        continue;
      bool odd = c.size () > 1 ? r.OneIn (3) : r.OneIn (10);
      w.chars.push_back ({c, special || !PlainInAShell (c) || odd});
    } else if (k == 3) {
      for (char c : r.Pick (classes))
        w.chars.push_back ({std::string (1, c), false});
    } else
      for (const std::string &c : CharactersOf (r.Pick (ranges)))
        w.chars.push_back ({c, false});
  }
  if (r.OneIn (8))
    w.chars.push_back ({"-", false});
  w.chars.push_back ({"]", false});
}

// A bracket expression for the character C: C among other members, a
// multibyte character beside it (often one with C's first byte), now and
// then a range or the set negated, so that it may match C or not.
inline void
AppendBracketFor (Word &w, Random &r, const std::string &c)
{
  w.chars.push_back ({"[", false});
  if (r.OneIn (6))
    w.chars.push_back ({"!", false});
  std::vector<std::string> members{c, r.Pick (MultibytePieces ())};
  if (r.OneIn (3))
    members.push_back (r.Pick (NamePieces ()));
  std::reverse (members.begin (), members.begin () + r.Below (2) + 1);
  for (const std::string &m : members)
    for (const std::string &one : CharactersOf (m)) {
      bool special = one == "]" || one == "-" || one == "!" || one == "^" ||
                     one == "[" || one == "\\";
      if (one != "/")
        w.chars.push_back (
            {one, special || !PlainInAShell (one) || r.OneIn (8)});
    }
  if (r.OneIn (4))
    for (const std::string &one :
         CharactersOf (r.OneIn (2) ? "a-z" : "\xc3\xa0-\xc3\xbf")) // a-z, à-ÿ
      w.chars.push_back ({one, false});
  w.chars.push_back ({"]", false});
}

// A component of several wildcards over NAME's characters, as people type
// them: each character as itself, '?' or a bracket expression, and '*'
// now and then for a run of them (`*.[ch]`, `[a-z]*`, `?*`, `*x*`,
// `[ab][cd]`, `*.*`).
inline void
AppendWildcards (Word &w, Random &r, const std::vector<std::string> &chars)
{
  bool any = false;
  for (size_t i = 0; i < chars.size (); i++) {
    switch (r.Below (5)) {
    case 0:
      w.chars.push_back ({"*", false});
      i += r.Below (3); // the characters it stands for
      any = true;
      continue;
    case 1:
      w.chars.push_back ({"?", false});
      any = true;
      continue;
    case 2:
      AppendBracketFor (w, r, chars[i]);
      any = true;
      continue;
    default:
      AppendLiteral (w, r, chars[i]);
    }
  }
  if (!any || r.OneIn (4))
    w.chars.push_back ({"*", false});
}

// One component of a word over NAME, a name in the directory it stands for
// (or none): the name, a part of it, wildcards, a bracket expression, or a
// mix of them.
inline void
AppendComponent (Word &w, Random &r, const std::string &name)
{
  std::vector<std::string> chars = CharactersOf (name);
  size_t n = chars.size ();
  switch (r.Below (15)) {
  case 12: // several wildcards
  case 13:
  case 14:
    AppendWildcards (w, r, chars);
    return;
  case 0:
    w.chars.push_back ({"*", false});
    return;
  case 1:
    AppendLiteral (w, r, "nomatch");
    return;
  case 2: { // a part, then a star
    size_t k = r.Below (n + 1);
    AppendLiteral (w, r, name, 0, k);
    w.chars.push_back ({"*", false});
    return;
  }
  case 3: { // a star, then the end
    w.chars.push_back ({"*", false});
    AppendLiteral (w, r, name, r.Below (n + 1));
    return;
  }
  case 4: // ? for each character, or for some
    for (size_t i = 0; i < n; i++)
      if (r.OneIn (2))
        w.chars.push_back ({"?", false});
      else
        AppendLiteral (w, r, name, i, 1);
    return;
  case 5: { // a bracket expression for one character
    size_t k = n == 0 ? 0 : r.Below (n);
    AppendLiteral (w, r, name, 0, k);
    AppendBracket (w, r, name);
    AppendLiteral (w, r, name, k + 1);
    return;
  }
  case 6: // . or ..
    w.chars.push_back ({".", false});
    if (r.OneIn (2))
      w.chars.push_back ({".", false});
    return;
  case 10: // multibyte characters quoted or matched by '?'
  case 11:
    for (const std::string &c : chars)
      if (c.size () > 1)
        w.chars.push_back (r.OneIn (2) ? Char{"?", false} : Char{c, true});
      else
        AppendLiteral (w, r, c);
    return;
  case 7: // every character quoted
    for (const std::string &c : chars)
      w.chars.push_back ({c, c != "/"});
    return;
  default:
    AppendLiteral (w, r, name);
  }
}

// A word over TREE: one to three components, each over a name found where
// the components before it lead (so that many words match), joined by
// slashes (now and then a run of them), now and then ending in slashes.
// Now and then the directory parts are stars and the last part a name at
// that depth anywhere, so that one word meets files of several kinds.
inline Word
MakeWord (Random &r, const Tree &tree)
{
  Word w;
  std::string dir; // where the components so far lead, as a path
  size_t components = 1 + r.Below (3);
  bool starred = components > 1 && r.OneIn (5);
  if (r.OneIn (10))
    AppendLiteral (w, r, "./");
  for (size_t c = 0; c < components; c++) {
    std::vector<std::string> names;
    for (const Entry &e : tree.entries) {
      size_t slash = e.path.rfind ('/');
      if (starred)
        if (static_cast<size_t> (
                std::count (e.path.begin (), e.path.end (), '/')) == c)
          names.push_back (e.path.substr (slash + 1));
      if (!starred && e.path.compare (0, dir.size (), dir) == 0 &&
          e.path.find ('/', dir.size ()) == std::string::npos &&
          e.path.size () > dir.size ())
        names.push_back (e.path.substr (dir.size ()));
    }
    std::string name = names.empty () ? "x" : r.Pick (names);
    if (starred && c + 1 < components)
      w.chars.push_back ({"*", false});
    else
      AppendComponent (w, r, name);
    dir += name + "/";
    if (c + 1 < components) {
      size_t slashes = r.OneIn (8) ? 2 + r.Below (2) : 1;
      for (size_t s = 0; s < slashes; s++)
        w.chars.push_back ({"/", false});
    }
  }
  if (r.OneIn (starred ? 2 : 6)) {
    size_t slashes = r.OneIn (3) ? 2 + r.Below (3) : 1;
    for (size_t s = 0; s < slashes; s++)
      w.chars.push_back ({"/", false});
  }
  return w;
}

} // namespace differential

#endif
