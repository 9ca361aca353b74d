// Expanding a command's words through the real hook (the module loaded with
// dlopen, records built as a host builds them and rebuilt outside the timed
// region) against bare glob(3) with no flags on the same words, in the same
// process, alternating.  Fixtures: directories of 1,000, 10,000 and 100,000
// files f000000.txt... plus dot files and a few subdirectories, kept under
// $KOV_BENCH_DIR (default /tmp/kov-bench) between runs.
//
// Arguments: directory size, pattern (see kPatterns), locale (kLocales).
#include <kov/glob_plugin.h>

#include <fcntl.h>
#include <glob.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host_pipeline.h"
#include "loaded_module.h"
#include "timing.h"

namespace {

// The last three over names that begin with a multibyte character (é, ü
// or Ä, which share their first byte) or an 'a', where the hook checks
// glob's names by characters: `[é]*` keeps a quarter of the names of the
// three quarters glob gives.
const char *const kPatterns[] = {"*",
                                 "*7*.txt",
                                 "f0001??.txt",
                                 "1000 literal words",
                                 "?* multibyte",
                                 "[\xc3\xa9]* multibyte",
                                 "* multibyte"};
constexpr int kFirstMultibyte = 4;
const char *const kLocales[] = {"C.UTF-8", "en_US.UTF-8"};

// The fixture directory of N files, of multibyte names or not, made on
// first use.
std::string
FixtureDir (long n, bool multibyte)
{
  const char *base = getenv ("KOV_BENCH_DIR");
  std::string root = base ? base : "/tmp/kov-bench";
  std::string dir = root + (multibyte ? "/m" : "/d") + std::to_string (n);
  std::string done = dir + "/.complete";
  if (access (done.c_str (), F_OK) == 0)
    return dir;
  mkdir (root.c_str (), 0755);
  mkdir (dir.c_str (), 0755);
  const char *const firsts[] = {"\xc3\xa9", "\xc3\xbc", "\xc3\x84", "a"};
  char name[128];
  for (long i = 0; i < n; i++) {
    if (multibyte)
      snprintf (name, sizeof name, "%s/%s%06ld-\xc3\xb1.txt", dir.c_str (),
                firsts[i % 4], i);
    else
      snprintf (name, sizeof name, "%s/f%06ld.txt", dir.c_str (), i);
    close (open (name, O_CREAT | O_WRONLY, 0644));
  }
  for (int i = 0; i < 10; i++)
    close (open ((dir + "/.hidden" + std::to_string (i)).c_str (),
                 O_CREAT | O_WRONLY, 0644));
  for (int i = 0; i < 5; i++)
    mkdir ((dir + "/sub" + std::to_string (i)).c_str (), 0755);
  close (open (done.c_str (), O_CREAT | O_WRONLY, 0644));
  return dir;
}

std::vector<std::string>
Words (int pattern)
{
  if (pattern >= kFirstMultibyte) {
    std::string word = kPatterns[pattern];
    return {word.substr (0, word.find (' '))};
  }
  if (pattern < 3)
    return {kPatterns[pattern]};
  std::vector<std::string> words;
  for (int i = 0; i < 1000; i++)
    words.push_back ("nomatch" + std::to_string (i));
  return words;
}

// Sets up directory, locale and words for STATE; false when the locale is
// missing.
bool
Prepare (benchmark::State &state, std::vector<std::string> &words)
{
  std::string dir =
      FixtureDir (state.range (0), state.range (1) >= kFirstMultibyte);
  const char *locale = kLocales[state.range (2)];
  if (setlocale (LC_ALL, locale) == nullptr || chdir (dir.c_str ()) != 0) {
    state.SkipWithError ("locale not installed");
    return false;
  }
  words = Words (static_cast<int> (state.range (1)));
  state.SetLabel (std::string (kPatterns[state.range (1)]) + " " + locale);
  state.counters["files"] = static_cast<double> (state.range (0));
  return true;
}

// Each iteration expands the words once through the hook and once with bare
// glob(3), in alternating order, and times both; the iteration's time is the
// hook's.  Pairing the two in every iteration keeps the machine's drift out
// of their ratio, reported as the median of the per-iteration ratios.
void
BM_expand (benchmark::State &state)
{
  static kov_test::LoadedModule module = kov_test::LoadModule (KOV_MODULE_PATH);
  std::vector<std::string> words;
  if (!Prepare (state, words))
    return;
  size_t hook_words = 0, glob_words = 0;
  std::vector<double> hook_times, glob_times, ratios;
  bool hook_first = true;
  for (auto _ : state) {
    // The host's records, built untimed, and freed untimed as the host frees
    // them at the end of the iteration.
    kov_test::HostPipeline pipeline (module, {words});

    auto run_hook = [&] {
      return kov_bench::Timed ([&] { pipeline.Expand (); });
    };
    auto run_glob = [&] {
      return kov_bench::Timed ([&] {
        glob_words = 0;
        for (const std::string &w : words) {
          glob_t g;
          int rc = glob (w.c_str (), 0, nullptr, &g);
          glob_words += rc == 0 ? g.gl_pathc : 1;
          globfree (&g);
        }
      });
    };
    double hook_time, glob_time;
    if (hook_first) {
      hook_time = run_hook ();
      glob_time = run_glob ();
    } else {
      glob_time = run_glob ();
      hook_time = run_hook ();
    }
    hook_first = !hook_first;
    hook_times.push_back (hook_time);
    glob_times.push_back (glob_time);
    ratios.push_back (hook_time / glob_time);
    state.SetIterationTime (hook_time);
    hook_words = kov_test::Pointers (pipeline[0]).size ();
  }
  // Over multibyte names the hook keeps a part of glob's names: a quarter
  // of them for `[é]*`, all for the rest.
  size_t kept = glob_words;
  if (state.range (1) == kFirstMultibyte + 1)
    kept = static_cast<size_t> ((state.range (0) + 3) / 4);
  if (hook_words != kept)
    state.SkipWithError ("the hook and glob disagree on the words");
  state.counters["words_out"] = static_cast<double> (hook_words);
  state.counters["hook_us"] = kov_bench::Median (hook_times) * 1e6;
  state.counters["glob_us"] = kov_bench::Median (glob_times) * 1e6;
  state.counters["hook_per_glob"] = kov_bench::Median (ratios);
}

void
Args (benchmark::internal::Benchmark *b)
{
  for (int locale = 0; locale < 2; locale++)
    for (long n : {1000L, 10000L, 100000L})
      for (int pattern = 0; pattern < 7; pattern++)
        if (pattern < 3 || (pattern == 3 && n == 1000) ||
            (pattern >= kFirstMultibyte && n == 10000))
          b->Args ({n, pattern, locale});
  b->Unit (benchmark::kMicrosecond);
}

BENCHMARK (BM_expand)->Apply (Args)->UseManualTime ();

} // namespace

BENCHMARK_MAIN ();
