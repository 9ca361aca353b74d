// The hook against bash on generated trees and words (generator.h).
//
//   kov-differential MODULE [SEED [CASES]] [--batch N] [--progress]
//                    [--fault NAME]
//
// Each batch of N cases (default 200) gets a tree of its own; each case is
// one word, handed to the hook as a host hands it, with the backslashes it
// added taken off again when the word matches nothing, and typed at bash,
// one bash process for each batch and locale, in C, C.UTF-8 and
// en_US.UTF-8 (those installed).  Started as root, it runs as nobody once
// the module is loaded, so that a locked directory is locked.
//
// The hook's answer must first be exactly what its own rules give
// (reference.h, computed here with the C library's glob).  A difference
// from bash is then either of a known class, recognised by its rule
// (classes.h) and counted, or a failure: printed with the seed, the case,
// the tree (as a command that rebuilds it), the word, the answers and a
// kov-expand command that shows it.  Exit status 1 when there was a
// failure.
//
// --fault NAME tests the comparison itself: this program's glob, which
// the module calls, breaks glob's answer in the way NAME says (kFaults),
// and each case is run with it and without.  Every comparison the fault
// changes must be reported as a failure, none filed under a class; the
// exit status is 1 when one is filed, or when the fault changes nothing.
#include <dlfcn.h>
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

// ---- Faults injected into glob ----

const char *const kFaults[] = {
    "dots-match",       // wildcards match a leading period, . and .. too
    "reversed",         // the names in reverse order
    "non-utf8-dropped", // names that are no UTF-8 left out
    "last-dropped",     // the last name left out
    "byte-order",       // the names sorted by their bytes
    "quoting-lost",     // a backslash quotes nothing
    "bytes-quoted",     // a quoted multibyte character quoted byte by byte
};
const char *fault; // the fault of this run, or null
bool fault_on;     // whether glob breaks its answer now

differential::GlobFunction
RealGlob ()
{
  static differential::GlobFunction real =
      reinterpret_cast<differential::GlobFunction> (dlsym (RTLD_NEXT, "glob"));
  return real;
}

// Leaves out of G the names for which DROP holds; GLOB_NOMATCH when none
// is left.
template <typename Drop>
int
DropNames (glob_t *g, Drop drop)
{
  size_t kept = 0;
  for (size_t i = 0; i < g->gl_pathc; i++)
    if (drop (i, g->gl_pathv[i]))
      free (g->gl_pathv[i]);
    else
      g->gl_pathv[kept++] = g->gl_pathv[i];
  g->gl_pathc = kept;
  g->gl_pathv[kept] = nullptr;
  return kept == 0 ? GLOB_NOMATCH : 0;
}

int
FaultyGlob (const char *pattern, int flags, int (*errfunc) (const char *, int),
            glob_t *g)
{
  std::string f = fault;
  std::string word = pattern;
  if (f == "dots-match")
    flags |= GLOB_PERIOD;
  else if (f == "quoting-lost")
    flags |= GLOB_NOESCAPE;
  else if (f == "bytes-quoted") {
    word.clear ();
    for (size_t i = 0; pattern[i] != '\0'; i++) {
      word += pattern[i];
      if (pattern[i] != '\\' || pattern[i + 1] == '\0')
        continue;
      std::string c = differential::CharactersOf (pattern + i + 1)[0];
      for (size_t k = 0; k < c.size (); k++)
        word += (k > 0 ? "\\" : "") + std::string (1, c[k]);
      i += c.size ();
    }
  }
  int rc = RealGlob () (word.c_str (), flags, errfunc, g);
  if (rc != 0)
    return rc;
  char **v = g->gl_pathv;
  size_t n = g->gl_pathc;
  if (f == "reversed")
    std::reverse (v, v + n);
  else if (f == "byte-order")
    std::sort (v, v + n,
               [] (const char *a, const char *b) { return strcmp (a, b) < 0; });
  else if (f == "non-utf8-dropped")
    return DropNames (g, [] (size_t, const char *name) {
      return differential::AnyNonCharacter (differential::CharactersOf (name));
    });
  else if (f == "last-dropped")
    return DropNames (g, [n] (size_t i, const char *) { return i + 1 == n; });
  return 0;
}

} // namespace

// The module's glob: the C library's, or while a fault is on, the C
// library's broken by it.
extern "C" int
glob (const char *pattern, int flags, int (*errfunc) (const char *, int),
      glob_t *g)
{
  if (fault_on)
    return FaultyGlob (pattern, flags, errfunc, g);
  return RealGlob () (pattern, flags, errfunc, g);
}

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
    if (e.locked || e.unlisted)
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

// For each word: what the hook gives, as the host would run it, and what
// its rules give (reference.h).
struct Answers {
  std::vector<Names> ours, reference;
};

Answers
Hook (const kov_test::LoadedModule &module, const std::vector<Word> &words,
      const std::string &dir, const char *locale)
{
  setlocale (LC_ALL, locale);
  if (chdir (dir.c_str ()) != 0)
    exit (2);
  Answers answers;
  for (const Word &w : words) {
    kov_test::HostPipeline p (module, {{w.ForHook ()}});
    char *given = p[0].argv[0];
    p.Expand ();
    Names names;
    for (char **a = p[0].argv; *a != nullptr; a++)
      names.push_back (*a == given ? w.Plain () : *a);
    answers.ours.push_back (names);
    answers.reference.push_back (differential::Reference (w, RealGlob ()));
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
                     "[--batch N] [--progress] [--fault NAME]\n");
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
    else if (a == "--fault" && i + 1 < argc) {
      fault = argv[++i];
      if (std::find_if (std::begin (kFaults), std::end (kFaults),
                        [] (const char *f) {
                          return strcmp (f, fault) == 0;
                        }) == std::end (kFaults)) {
        fprintf (stderr, "kov-differential: no fault %s\n", fault);
        return 2;
      }
    } else if (positional++ == 0)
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
  // With a fault: the comparisons it changes, and those filed under a
  // class.
  long changed = 0, excused = 0;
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
      Answers hook = Hook (module, words, dir, locale);
      const std::vector<Names> &ours = hook.ours;
      Answers faulty;
      if (fault != nullptr) {
        fault_on = true;
        faulty = Hook (module, words, dir, locale);
        fault_on = false;
      }
      for (size_t i = 0; i < words.size (); i++) {
        const Word &w = words[i];
        if (fault != nullptr) {
          // Only what the fault changes is looked at.
          if (faulty.ours[i] == ours[i])
            continue;
          changed++;
          std::string c =
              Classify (w, locale, faulty.ours[i], bash[i], hook.reference[i]);
          counts[c]++;
          if (c != "unknown" && ++excused <= 20)
            printf ("EXCUSED under %s: seed %llu, case %zu, %s, word %s\n"
                    "  faulty: %s\n  bash: %s\n",
                    c.c_str (), static_cast<unsigned long long> (seed),
                    first + i, locale,
                    differential::AnsiC (w.ForHook ()).c_str (),
                    Shown (faulty.ours[i]).c_str (), Shown (bash[i]).c_str ());
          continue;
        }
        std::string c =
            Classify (w, locale, ours[i], bash[i], hook.reference[i]);
        counts[c.empty () ? "same" : c]++;
        if (c != "unknown")
          continue;
        if (++failures > 20)
          continue;
        if (rebuild.empty ()) {
          rebuild = differential::RebuildCommand (tree);
          printf ("TREE of cases %zu to %zu: %s\n", first,
                  first + words.size () - 1, rebuild.c_str ());
        }
        printf ("DIFFERENCE: seed %llu, case %zu, %s\n"
                "  word for the hook: %s\n  typed at bash: %s\n"
                "  ours: %s\n  by the hook's rules: %s%s\n  bash: %s\n"
                "  see: cd \"$(mktemp -d)\" && mkdir -p u/v/t && cd u/v/t && "
                "%sLC_ALL=%s kov-expand -- %s\n",
                static_cast<unsigned long long> (seed), first + i, locale,
                differential::AnsiC (w.ForHook ()).c_str (),
                w.Typed ().c_str (), Shown (ours[i]).c_str (),
                Shown (hook.reference[i]).c_str (),
                ours[i] == hook.reference[i] ? "" : " (NOT the hook's answer)",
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
  if (fault != nullptr) {
    printf ("fault %s, seed %llu, %zu cases in %zu locales: %ld comparisons "
            "changed, %ld reported, %ld filed under a class\n",
            fault, static_cast<unsigned long long> (seed), cases,
            locales.size (), changed, counts["unknown"], excused);
    return changed > 0 && excused == 0 ? 0 : 1;
  }
  printf ("seed %llu, %zu cases in %zu locales:",
          static_cast<unsigned long long> (seed), cases, locales.size ());
  for (const auto &[c, n] : counts)
    printf (" %s %ld;", c.c_str (), n);
  printf ("\n");
  return failures > 0 ? 1 : 0;
}
