// Fuzzes the pipeline hook with commands of arbitrary words over a small
// fixture tree.  Oracle: each word comes back either as the very same
// pointer, when glob(3) called directly matches nothing or fails, or as
// exactly the names glob(3) returns, in order; of a word that ends in a
// slash, only the names glob marks as directories (ending in a slash) count.
// The host's frees must be clean (the sanitizers watch them, and the leaks).
//
// Input: words end with a 0x00 byte, commands with a 0x01 byte.
#include <kov/glob_plugin.h>

#include <fcntl.h>
#include <glob.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host_pipeline.h"
#include "loaded_module.h"

namespace {

kov_test::LoadedModule module;

void
Fail (const char *what, const std::string &word)
{
  fprintf (stderr, "hook_fuzzer: %s (word \"%s\")\n", what, word.c_str ());
  abort ();
}

// Lays out the fixture tree in a new directory and makes it the working
// directory.
void
MakeFixture ()
{
  char dir[] = "/tmp/kov-fuzz-XXXXXX";
  if (mkdtemp (dir) == nullptr || chdir (dir) != 0)
    abort ();
  for (const char *d : {"dir", "dir/sub", "empty", ".dotdir"})
    mkdir (d, 0755);
  for (const char *f :
       {"a", "b.c", "B.c", ".hidden", "sp ace", "star*", "q?x", "br[a]ck",
        "back\\slash", "-dash", "new\nline", "caf\xc3\xa9", "bad\xff",
        "dir/x.c", "dir/.y", "dir/sub/z", "dir/sub/.w", ".dotdir/in"})
    close (open (f, O_CREAT | O_WRONLY, 0644));
}

// True when glob could leave the fixture with WORD: an absolute pattern, or
// a directory component that begins with a period and so may be "." or
// "..".  (A final component that matches ".." only names it.)
bool
Escapes (const std::string &word)
{
  size_t start = 0;
  for (;;) {
    size_t i = start;
    while (i < word.size () && word[i] == '\\')
      i++;
    size_t slash = word.find ('/', start);
    if (slash == std::string::npos)
      return false;
    if (slash == 0 || (i < word.size () && (word[i] == '.' || word[i] == '/')))
      return true;
    start = slash + 1;
  }
}

struct Command {
  std::vector<std::string> words;
};

std::vector<Command>
Parse (const uint8_t *data, size_t size)
{
  std::vector<Command> commands (1);
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < size && commands.size () <= 8; i++) {
    uint8_t c = data[i];
    if (c == 0 || c == 1) {
      if (in_word && !Escapes (word) && commands.back ().words.size () < 32)
        commands.back ().words.push_back (word);
      word.clear ();
      in_word = false;
      if (c == 1)
        commands.emplace_back ();
    } else if (word.size () < 200) {
      word += static_cast<char> (c);
      in_word = true;
    }
  }
  if (in_word && !Escapes (word) && commands.back ().words.size () < 32)
    commands.back ().words.push_back (word);
  return commands;
}

} // namespace

extern "C" int
LLVMFuzzerInitialize (int *, char ***)
{
  module = kov_test::LoadModule (KOV_MODULE_PATH);
  MakeFixture ();
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::vector<Command> commands = Parse (data, size);

  std::vector<std::vector<std::string>> words;
  for (const Command &c : commands)
    words.push_back (c.words);
  kov_test::HostPipeline pipeline (module, words);
  std::vector<std::vector<char *>> originals;
  for (size_t c = 0; c < commands.size (); c++)
    originals.push_back (kov_test::Pointers (pipeline[c]));

  if (pipeline.Expand ())
    Fail ("the hook returned true", "");

  for (size_t c = 0; c < commands.size (); c++) {
    char **out = pipeline[c].argv;
    size_t k = 0;
    for (size_t i = 0; i < commands[c].words.size (); i++) {
      const std::string &word = commands[c].words[i];
      glob_t g;
      int rc = glob (word.c_str (), 0, nullptr, &g);
      std::vector<const char *> matches;
      bool dirs_only = !word.empty () && word.back () == '/';
      for (size_t m = 0; rc == 0 && m < g.gl_pathc; m++) {
        size_t length = strlen (g.gl_pathv[m]);
        if (!dirs_only || (length > 0 && g.gl_pathv[m][length - 1] == '/'))
          matches.push_back (g.gl_pathv[m]);
      }
      if (matches.empty ()) {
        if (out[k] != originals[c][i])
          Fail ("an unmatched word is not kept as the same pointer", word);
        k++;
      } else
        for (const char *match : matches) {
          if (out[k] == nullptr || strcmp (out[k], match) != 0)
            Fail ("a match differs from glob's", word);
          for (char *original : originals[c])
            if (out[k] == original)
              Fail ("a match is not a new copy", word);
          k++;
        }
      globfree (&g);
    }
    if (out[k] != nullptr)
      Fail ("the new vector is longer than expected", "");
  }
  return 0;
}
