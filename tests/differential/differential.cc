// The hook against bash on generated trees and words (generator.h).
//
//   kov-differential MODULE [SEED [CASES]] [--batch N] [--progress]
//
// Each batch of N cases (default 200) gets a tree of its own; each case is
// one word, handed to the hook as a host hands it, with the backslashes it
// added taken off again when the word matches nothing, and typed at bash,
// one bash process for each batch and locale, in C, C.UTF-8 and
// en_US.UTF-8 (those installed).  Started as root, it runs as nobody once
// the module is loaded, so that a locked directory is locked.
//
// A difference is either of a known class, recognised by its rule below and
// counted, or a failure: printed with the seed, the case, the tree (as a
// command that rebuilds it), the word, both answers and a kov-expand
// command that shows it.  Exit status 1 when there was a failure.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "classes.h"
#include "generator.h"
#include "host_pipeline.h"
#include "loaded_module.h"

namespace {

using differential::Classify;
using differential::Names;
using differential::Random;
using differential::Tree;
using differential::Word;

// Removes TOP, which holds TREE at ROOT, the locked directories too.
void
Remove (const Tree &tree, const std::string &root, const std::string &top)
{
  for (const differential::Entry &e : tree.entries)
    if (e.locked)
      chmod ((root + "/" + e.path).c_str (), 0755);
  std::error_code ignored;
  std::filesystem::remove_all (top, ignored);
}

// What bash prints for each word, run in DIR under LOCALE.
std::vector<Names>
Bash (const std::vector<Word> &words, const std::string &dir,
      const char *locale)
{
  std::string script = "shopt -u extglob nullglob failglob dotglob nocaseglob "
                       "globstar 2>/dev/null\n";
  for (const Word &w : words)
    script += "printf '%s\\0' " + w.Typed () + "; printf '\\1\\0'\n";
  int out[2];
  if (pipe (out) != 0)
    exit (2);
  pid_t pid = fork ();
  if (pid == 0) {
    dup2 (out[1], 1);
    close (out[0]);
    close (out[1]);
    if (chdir (dir.c_str ()) != 0)
      _exit (127);
    setenv ("LC_ALL", locale, 1);
    execl ("/bin/bash", "bash", "-c", script.c_str (), (char *)nullptr);
    _exit (127);
  }
  close (out[1]);
  std::string output;
  char buffer[65536];
  ssize_t n;
  while ((n = read (out[0], buffer, sizeof buffer)) > 0)
    output.append (buffer, static_cast<size_t> (n));
  close (out[0]);
  int status;
  waitpid (pid, &status, 0);
  std::vector<Names> answers (1);
  for (const std::string &name : differential::SplitAtNul (output))
    if (name == "\1")
      answers.emplace_back ();
    else
      answers.back ().push_back (name);
  answers.pop_back ();
  if (!WIFEXITED (status) || WEXITSTATUS (status) != 0 ||
      answers.size () != words.size ()) {
    fprintf (stderr, "kov-differential: bash failed on the batch\n");
    exit (2);
  }
  return answers;
}

// What the hook gives each word, as the host would run it.
std::vector<Names>
Hook (const kov_test::LoadedModule &module, const std::vector<Word> &words,
      const std::string &dir, const char *locale)
{
  setlocale (LC_ALL, locale);
  if (chdir (dir.c_str ()) != 0)
    exit (2);
  std::vector<Names> answers;
  for (const Word &w : words) {
    kov_test::HostPipeline p (module, {{w.ForHook ()}});
    char *given = p[0].argv[0];
    p.Expand ();
    Names names;
    for (char **a = p[0].argv; *a != nullptr; a++)
      names.push_back (*a == given ? w.Plain () : *a);
    answers.push_back (names);
  }
  return answers;
}

std::string
Shown (const Names &names)
{
  std::string s;
  for (const std::string &n : names)
    s += (s.empty () ? "" : " ") + differential::AnsiC (n);
  return "{" + s + "}";
}

} // namespace

int
main (int argc, char **argv)
{
  if (argc < 2) {
    fprintf (stderr, "usage: kov-differential MODULE [SEED [CASES]] "
                     "[--batch N] [--progress]\n");
    return 2;
  }
  const char *module_path = argv[1];
  uint64_t seed = 1;
  size_t cases = 1000, batch = 200;
  bool progress = false;
  int positional = 0;
  for (int i = 2; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--batch" && i + 1 < argc)
      batch = strtoul (argv[++i], nullptr, 10);
    else if (a == "--progress")
      progress = true;
    else if (positional++ == 0)
      seed = strtoull (argv[i], nullptr, 10);
    else
      cases = strtoul (argv[i], nullptr, 10);
  }
  if (batch == 0)
    batch = 1;

  static kov_test::LoadedModule module = kov_test::LoadModule (module_path);
  if (geteuid () == 0 && (setgroups (0, nullptr) != 0 || setgid (65534) != 0 ||
                          setuid (65534) != 0))
    printf ("kov-differential: running as root: locked directories are "
            "readable here\n");
  std::vector<const char *> locales;
  for (const char *l : {"C", "C.UTF-8", "en_US.UTF-8"})
    if (setlocale (LC_ALL, l) != nullptr)
      locales.push_back (l);
    else
      printf ("kov-differential: no locale %s: not compared\n", l);

  const char *tmp = getenv ("TMPDIR");
  std::map<std::string, long> counts;
  long failures = 0;
  for (size_t first = 0; first < cases; first += batch) {
    Random tree_random (seed, uint64_t{1} << 40 | first / batch);
    Tree tree = differential::MakeTree (tree_random);
    std::string dir = std::string (tmp ? tmp : "/tmp") + "/kov-diff.XXXXXX";
    if (mkdtemp (&dir[0]) == nullptr || chmod (dir.c_str (), 0755) != 0) {
      perror ("kov-differential: mkdtemp");
      return 2;
    }
    std::string top = dir;
    dir = differential::MakeTreeDirectory (top);
    if (dir.empty () || !differential::Build (tree, dir)) {
      fprintf (stderr, "kov-differential: cannot make the tree in %s: %s\n",
               dir.c_str (), strerror (errno));
      return 2;
    }
    std::vector<Word> words;
    for (size_t k = first; k < cases && k < first + batch; k++) {
      Random word_random (seed, k);
      words.push_back (differential::MakeWord (word_random, tree));
    }
    std::string rebuild; // made at the first difference of the batch
    for (const char *locale : locales) {
      std::vector<Names> bash = Bash (words, dir, locale);
      std::vector<Names> ours = Hook (module, words, dir, locale);
      for (size_t i = 0; i < words.size (); i++) {
        std::string c = Classify (words[i], locale, ours[i], bash[i]);
        counts[c.empty () ? "same" : c]++;
        if (c != "unknown")
          continue;
        if (++failures > 20)
          continue;
        const Word &w = words[i];
        if (rebuild.empty ()) {
          rebuild = differential::RebuildCommand (tree);
          printf ("TREE of cases %zu to %zu: %s\n", first,
                  first + words.size () - 1, rebuild.c_str ());
        }
        printf ("DIFFERENCE: seed %llu, case %zu, %s\n"
                "  word for the hook: %s\n  typed at bash: %s\n"
                "  ours: %s\n  bash: %s\n"
                "  see: cd \"$(mktemp -d)\" && mkdir -p u/v/t && cd u/v/t && "
                "%sLC_ALL=%s kov-expand -- %s\n",
                static_cast<unsigned long long> (seed), first + i, locale,
                differential::AnsiC (w.ForHook ()).c_str (),
                w.Typed ().c_str (), Shown (ours[i]).c_str (),
                Shown (bash[i]).c_str (), rebuild.c_str (), locale,
                differential::AnsiC (w.ForHook ()).c_str ());
      }
    }
    if (chdir ("/") != 0)
      return 2;
    Remove (tree, dir, top);
    if (progress)
      fprintf (stderr,
               "\r%zu of %zu cases, %ld differences outside the "
               "known classes",
               std::min (cases, first + batch), cases, failures);
  }
  if (progress)
    fprintf (stderr, "\n");
  printf ("seed %llu, %zu cases in %zu locales:",
          static_cast<unsigned long long> (seed), cases, locales.size ());
  for (const auto &[c, n] : counts)
    printf (" %s %ld;", c.c_str (), n);
  printf ("\n");
  return failures > 0 ? 1 : 0;
}
