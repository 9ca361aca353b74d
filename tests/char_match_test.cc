// Matching by characters (char_match.h) against the C library's matcher.
//
// In the C locale every byte is a character, so reading a component pattern
// by characters must give exactly what fnmatch gives: the same ends of
// bracket expressions, the same quoting, the same '*' and '?'.  Generated
// patterns over the characters that make brackets hard hold it to that.
// Under UTF-8 the same generated matching is compared with fnmatch over the
// same strings with each multibyte character spelt as one ASCII letter.
#include "char_match.h"

#include <fnmatch.h>
#include <locale.h>
#include <stdint.h>
#include <wchar.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generator.h"

namespace {

// The generated comparison's random numbers: the same cases on every
// machine.
using differential::Random;

std::string
Make (Random &r, const std::vector<std::string> &alphabet, size_t most)
{
  std::string s;
  for (size_t n = 1 + r.Below (most); n > 0; n--)
    s += alphabet[r.Below (alphabet.size ())];
  return s;
}

// The answer for one component: 1, 0, or -1 for the C library's.
int
Matches (const std::string &pattern, const std::string &name)
{
  return component_matches (pattern.c_str (), name.c_str ());
}

class CharMatch : public testing::Test {
protected:
  void TearDown () override
  {
    setlocale (LC_ALL, "C");
  }
};

TEST_F (CharMatch, ReadsPatternsAsTheCLibraryDoes)
{
  ASSERT_NE (setlocale (LC_ALL, "C"), nullptr);
  const std::vector<std::string> pattern_chars = {
      "a",     "b",         "z",         "y",     "]",     "[",   "!",
      "^",     "\\",        ":",         ".",     "=",     "-",   "*",
      "?",     "[:",        ":]",        "[.",    ".]",    "[=",  "=]",
      "alpha", "[:alpha:]", "[:digit:]", "[.a.]", "[=b=]", "a-z", "]-a"};
  const std::vector<std::string> name_chars = {"a",  "z", "y", "]", "[",
                                               "\\", ":", ".", "-", "A"};
  Random r (1);
  long decided = 0, matched = 0;
  for (int i = 0; i < 200000; i++) {
    std::string pattern = Make (r, pattern_chars, 4);
    // Half the names are the pattern's own bytes, a few changed, so that
    // bracket expressions meet their members and their own text.
    std::string name = Make (r, name_chars, 3);
    if (r.Below (2) == 0) {
      name.clear ();
      for (char c : pattern)
        if (r.Below (4) != 0)
          name += c;
        else if (r.Below (2) == 0)
          name += name_chars[r.Below (name_chars.size ())];
      if (name.empty ())
        name = "a";
    }
    int ours = Matches (pattern, name);
    if (ours < 0)
      continue;
    decided++;
    matched += ours;
    ASSERT_EQ (ours, fnmatch (pattern.c_str (), name.c_str (), 0) == 0 ? 1 : 0)
        << "pattern '" << pattern << "', name '" << name << "'";
  }
  // Enough of both answers to mean something.
  EXPECT_GT (decided, 50000) << "cases the C library decides";
  EXPECT_GT (matched, 3000) << "cases that match";
}

// Each multibyte character of the alphabet spelt as one ASCII letter that
// nothing else uses.
std::string
Spelt (const std::string &s, const std::vector<std::string> &multibyte)
{
  std::string out;
  for (size_t i = 0; i < s.size ();) {
    bool found = false;
    for (size_t k = 0; k < multibyte.size () && !found; k++)
      if (s.compare (i, multibyte[k].size (), multibyte[k]) == 0) {
        out += static_cast<char> ('P' + k);
        i += multibyte[k].size ();
        found = true;
      }
    if (!found)
      out += s[i++];
  }
  return out;
}

TEST_F (CharMatch, MatchesWholeCharactersUnderUtf8)
{
  ASSERT_NE (setlocale (LC_ALL, "C.UTF-8"), nullptr);
  // é, ü and Ä share their first byte; then a three- and a four-byte
  // character, and a combining accent.
  const std::vector<std::string> multibyte = {
      "\xc3\xa9",     "\xc3\xbc",         "\xc3\x84",
      "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xcc\x81"};
  std::vector<std::string> pattern_chars = {"a", "*", "?", "[", "]", "!", "\\"};
  std::vector<std::string> name_chars = {"a"};
  for (const std::string &m : multibyte) {
    pattern_chars.push_back (m);
    name_chars.push_back (m);
  }
  Random r (2);
  long decided = 0, matched = 0;
  for (int i = 0; i < 100000; i++) {
    std::string pattern = Make (r, pattern_chars, 6);
    std::string name = Make (r, name_chars, 4);
    int ours = Matches (pattern, name);
    if (ours < 0)
      continue;
    decided++;
    matched += ours;
    std::string p = Spelt (pattern, multibyte), n = Spelt (name, multibyte);
    setlocale (LC_ALL, "C");
    int expected = fnmatch (p.c_str (), n.c_str (), 0) == 0 ? 1 : 0;
    setlocale (LC_ALL, "C.UTF-8");
    ASSERT_EQ (ours, expected)
        << "pattern '" << pattern << "' ('" << p << "'), name '" << name << "'";
  }
  EXPECT_GT (decided, 30000);
  EXPECT_GT (matched, 2000);
}

// UTF-8 is read without the C library: '?' takes a sequence of two to six
// bytes as one character exactly when mbrtowc does (no overlong forms, no
// surrogates, no truncated or stray bytes).
TEST_F (CharMatch, ReadsUtf8AsTheCLibraryDoes)
{
  ASSERT_NE (setlocale (LC_ALL, "C.UTF-8"), nullptr);
  const unsigned edges[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90,
                            0x9f, 0xa0, 0xbf, 0xc0, 0xc2, 0xff};
  std::vector<std::string> sequences;
  for (unsigned lead = 0x80; lead <= 0xff; lead++)
    for (unsigned second = 1; second <= 0xff; second++) {
      std::string two{static_cast<char> (lead), static_cast<char> (second)};
      sequences.push_back (two);
      if (lead < 0xe0)
        continue;
      for (unsigned third : edges)
        if (third != 0) {
          std::string three = two + static_cast<char> (third);
          sequences.push_back (three);
          if (lead >= 0xf0)
            for (unsigned fourth : edges)
              if (fourth != 0) {
                std::string four = three + static_cast<char> (fourth);
                sequences.push_back (four);
                sequences.push_back (four + "\x80");
                sequences.push_back (four + "\x80\x80");
              }
        }
    }
  long characters = 0;
  for (const std::string &s : sequences) {
    mbstate_t state{};
    bool one = mbrtowc (nullptr, s.data (), s.size (), &state) == s.size ();
    characters += one;
    ASSERT_EQ (Matches ("?", s) == 1, one)
        << "bytes " << testing::PrintToString (s);
  }
  EXPECT_GT (characters, 5000);
}

// What the C library's matcher takes byte by byte, and what a name of bytes
// that are no characters keeps.
TEST_F (CharMatch, ByteMatchesAreNoMatchesAndNonCharactersKeepTheirs)
{
  struct Case {
    const char *pattern, *name;
    int expected;
  };
  const Case cases[] = {
      {"??", "\xc3\xa9", 0},
      {"?", "\xc3\xa9", 1},
      {"[\xc3\xa9]*",
       "\xc3\xbc"
       "ber",
       0},
      {"[\xc3\xa9]*", "\xc3\xa9lan", 1},
      {"[\xc3\xa9]?", "\xc3\xbc", 0},
      {"?[\xc3\xa9]*",
       "\xc3\xa9"
       "e",
       0},
      {"?[\xc3\xa9]*", "e\xc3\xa9", 1},
      {"[!a]", "\xc3\xa9", 1},
      {"[!a-\xc3\xa9]", "c", 0}, // byte by byte, 'c' is in a-\xc3
      {"[!a-\xc3\xa9]", "\xc3\xbc", 1},
      {"[[:alpha:]]?", "\xc3\xa9", 0},
      {"*\xe2\x82\xac", "a\xe2\x82\xac", 1},
      {"??", "e\xcc\x81", 1}, // a letter and a combining accent
      {"?", "e\xcc\x81", 0},
      {"?", "\xf0\x9f\x98\x80", 1},
      {"????", "\xf0\x9f\x98\x80", 0},
      // A byte that begins no character: the C library's answer stands.
      {"???", "\xc3\xa9\xff", -1},
      {"?\xa9", "\xc3\xa9", -1},
      // A bracket expression the C library fails on, and no pattern.
      {"[[:nosuch:]]?", "\xc3\xa9", -1},
      {"\xc3\xa9", "\xc3\xa9", -1},
  };
  for (const char *locale : {"C.UTF-8", "en_US.UTF-8"}) {
    if (setlocale (LC_ALL, locale) == nullptr) {
      EXPECT_STRNE (locale, "C.UTF-8");
      continue;
    }
    for (const Case &c : cases)
      EXPECT_EQ (Matches (c.pattern, c.name), c.expected)
          << c.pattern << " against " << c.name << " under " << locale;
  }
}

} // namespace
