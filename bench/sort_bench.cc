// list_sort against what a caller would use instead, on the same keys:
// std::list<T>::sort with the comparator through a function pointer (as
// ours is called) and inlined, and std::stable_sort of a vector of pointers
// followed by relinking.  Records are linked in shuffled memory order, and
// every sort starts from the same unsorted order (restored untimed).
//
// A sixth way is the floor of any sort that makes list_sort's comparisons:
// the same calls of the comparator, with the same arguments in the same
// order, replayed from an array, with nothing else done.
//
// With KOV_BASELINE_MODULE naming another build of the module (bench/run.sh
// builds the previous one), that module's list_sort runs beside ours on the
// same inputs, in the same rotation.
//
// Arguments: n, then the input kind (see kKinds).
#include <kov/list.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <list>
#include <numeric>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "timing.h"

namespace {

struct Rec {
  list_elem elem;
  int key;
  int seq;
};

enum Kind { kRandom, kSorted, kReversed, kNearlySorted, kTenKeys };
const char *const kKinds[] = {"random", "sorted", "reversed", "sorted+1%swaps",
                              "ten keys"};

// The keys in list order for N elements of KIND.
std::vector<int>
Keys (size_t n, int kind)
{
  std::mt19937 rng (static_cast<unsigned> (n * 7 + static_cast<size_t> (kind)));
  std::vector<int> keys (n);
  switch (kind) {
  case kRandom:
    for (int &k : keys)
      k = static_cast<int> (rng ());
    break;
  case kSorted:
    std::iota (keys.begin (), keys.end (), 0);
    break;
  case kReversed:
    for (size_t i = 0; i < n; i++)
      keys[i] = static_cast<int> (n - i);
    break;
  case kNearlySorted:
    std::iota (keys.begin (), keys.end (), 0);
    for (size_t s = 0; s < n / 100; s++)
      std::swap (keys[rng () % n], keys[rng () % n]);
    break;
  case kTenKeys:
    for (int &k : keys)
      k = static_cast<int> (rng () % 10);
    break;
  }
  return keys;
}

// A random permutation: list position i holds the record at memory slot
// order[i].
std::vector<size_t>
ShuffledSlots (size_t n)
{
  std::vector<size_t> order (n);
  std::iota (order.begin (), order.end (), 0);
  std::shuffle (order.begin (), order.end (), std::mt19937 (42));
  return order;
}

long comparisons;

bool
RecLess (const list_elem *a, const list_elem *b, void *)
{
  return list_entry (a, Rec, elem)->key < list_entry (b, Rec, elem)->key;
}

bool
CountingRecLess (const list_elem *a, const list_elem *b, void *aux)
{
  comparisons++;
  return RecLess (a, b, aux);
}

// The calls of the comparator one sort makes, in order.
struct Call {
  const list_elem *a, *b;
};
std::vector<Call> *recorded_calls;

bool
RecordingRecLess (const list_elem *a, const list_elem *b, void *aux)
{
  recorded_calls->push_back ({a, b});
  return RecLess (a, b, aux);
}

// Read at run time, so the replay calls through it as list_sort does.
list_less_func *volatile rec_less_ptr = RecLess;

using SortFn = void (*) (list *, list_less_func *, void *);

// The baseline module's list_sort, loaded beside ours with RTLD_LOCAL so that
// its calls stay within it; null without KOV_BASELINE_MODULE.
SortFn
BaselineSort ()
{
  static SortFn sort = [] () -> SortFn {
    const char *path = getenv ("KOV_BASELINE_MODULE");
    if (path == nullptr || *path == '\0')
      return nullptr;
    void *module = dlopen (path, RTLD_NOW | RTLD_LOCAL);
    void *symbol = module ? dlsym (module, "list_sort") : nullptr;
    if (symbol == nullptr) {
      fprintf (stderr, "sort_bench: %s\n", dlerror ());
      exit (2);
    }
    return reinterpret_cast<SortFn> (symbol);
  }();
  return sort;
}

// Records in shuffled memory order, and the list linked in the input order.
struct Fixture {
  std::vector<Rec> recs;
  std::vector<size_t> order;
  list l;

  Fixture (size_t n, int kind) : recs (n), order (ShuffledSlots (n))
  {
    std::vector<int> keys = Keys (n, kind);
    for (size_t i = 0; i < n; i++) {
      recs[order[i]].key = keys[i];
      recs[order[i]].seq = static_cast<int> (i);
    }
    Relink ();
  }
  void Relink ()
  {
    list_init (&l);
    for (size_t slot : order)
      list_push_back (&l, &recs[slot].elem);
  }
};

struct Key {
  int key;
  int seq;
};

bool
KeyLessFn (const Key &a, const Key &b)
{
  return a.key < b.key;
}

// Read at run time, so the sort calls through it.
bool (*volatile key_less_ptr) (const Key &, const Key &) = KeyLessFn;

// The same keys in a std::list whose nodes were allocated in memory order
// and are linked in the input order.
struct StdFixture {
  std::list<Key> l;
  std::vector<std::list<Key>::iterator> in_order;

  StdFixture (size_t n, int kind)
  {
    std::vector<int> keys = Keys (n, kind);
    std::vector<size_t> order = ShuffledSlots (n);
    std::vector<std::list<Key>::iterator> by_slot;
    for (size_t slot = 0; slot < n; slot++)
      by_slot.push_back (l.insert (l.end (), Key{0, 0}));
    in_order.resize (n);
    for (size_t i = 0; i < n; i++) {
      in_order[i] = by_slot[order[i]];
      *in_order[i] = Key{keys[i], static_cast<int> (i)};
    }
    Relink ();
  }
  void Relink ()
  {
    for (auto it : in_order)
      l.splice (l.end (), l, it);
  }
};

// Every iteration sorts the same input four ways (five with a baseline), in
// rotating order, each from its unsorted state restored untimed just before:
// list_sort, std::list::sort with the comparator through a function pointer
// and inlined, std::stable_sort of pointers followed by relinking, and the
// baseline's list_sort; and replays list_sort's calls of the comparator in
// the same rotation.  The iteration's time is list_sort's; the others and
// the per-iteration ratios are counters, so that the machine's drift stays
// out of the ratios.
void
BM_sort (benchmark::State &state)
{
  size_t n = static_cast<size_t> (state.range (0));
  int kind = static_cast<int> (state.range (1));
  SortFn baseline = BaselineSort ();
  Fixture ours (n, kind), stable (n, kind), base (n, kind);
  StdFixture std_fp (n, kind), std_inl (n, kind);
  std::vector<Rec *> v;
  v.reserve (n);

  // One counted sort of each list_sort, outside the timing.
  auto comparisons_per_element = [n] (SortFn sort, Fixture &f) {
    comparisons = 0;
    f.Relink ();
    sort (&f.l, CountingRecLess, nullptr);
    return static_cast<double> (comparisons) / static_cast<double> (n);
  };
  double per_element = comparisons_per_element (list_sort, ours);
  std::vector<Call> calls;
  recorded_calls = &calls;
  ours.Relink ();
  list_sort (&ours.l, RecordingRecLess, nullptr);

  bool (*less) (const Key &, const Key &) = key_less_ptr;
  const size_t ways = 6;
  std::vector<double> t[6], per_fp, per_inl, base_per_fp, per_base,
      calls_per_fp;
  size_t rotation = 0;
  for (auto _ : state) {
    double took[6];
    for (size_t k = 0; k < ways; k++) {
      // Each sort starts right after its list was relinked, as a caller's
      // would after building it.
      size_t which = (k + rotation) % ways;
      switch (which) {
      case 5: {
        list_less_func *replayed = rec_less_ptr;
        int smaller = 0;
        took[5] = kov_bench::Timed ([&] {
          for (const Call &call : calls)
            smaller += replayed (call.a, call.b, nullptr);
        });
        benchmark::DoNotOptimize (smaller);
        break;
      }
      case 0:
        ours.Relink ();
        took[0] =
            kov_bench::Timed ([&] { list_sort (&ours.l, RecLess, nullptr); });
        break;
      case 1:
        std_fp.Relink ();
        took[1] = kov_bench::Timed ([&] { std_fp.l.sort (less); });
        break;
      case 2:
        std_inl.Relink ();
        took[2] = kov_bench::Timed ([&] {
          std_inl.l.sort (
              [] (const Key &a, const Key &b) { return a.key < b.key; });
        });
        break;
      case 3:
        stable.Relink ();
        took[3] = kov_bench::Timed ([&] {
          v.clear ();
          for (list_elem *e = list_begin (&stable.l); e != list_end (&stable.l);
               e = list_next (e))
            v.push_back (list_entry (e, Rec, elem));
          std::stable_sort (
              v.begin (), v.end (),
              [] (const Rec *a, const Rec *b) { return a->key < b->key; });
          list_init (&stable.l);
          for (Rec *r : v)
            list_push_back (&stable.l, &r->elem);
        });
        break;
      case 4:
        if (!baseline)
          break;
        base.Relink ();
        took[4] =
            kov_bench::Timed ([&] { baseline (&base.l, RecLess, nullptr); });
        break;
      }
    }
    rotation++;
    for (size_t k = 0; k < ways; k++)
      if (k != 4 || baseline)
        t[k].push_back (took[k]);
    per_fp.push_back (took[0] / took[1]);
    per_inl.push_back (took[0] / took[2]);
    calls_per_fp.push_back (took[5] / took[1]);
    if (baseline) {
      base_per_fp.push_back (took[4] / took[1]);
      per_base.push_back (took[0] / took[4]);
    }
    state.SetIterationTime (took[0]);
  }
  double to_ns_per_elem = 1e9 / static_cast<double> (n);
  state.counters["n"] = static_cast<double> (n);
  state.counters["cmp_per_elem"] = per_element;
  state.counters["ours_ns"] = kov_bench::Median (t[0]) * to_ns_per_elem;
  state.counters["std_fp_ns"] = kov_bench::Median (t[1]) * to_ns_per_elem;
  state.counters["std_inl_ns"] = kov_bench::Median (t[2]) * to_ns_per_elem;
  state.counters["stable_ns"] = kov_bench::Median (t[3]) * to_ns_per_elem;
  state.counters["ours_per_std_fp"] = kov_bench::Median (per_fp);
  state.counters["ours_per_std_inl"] = kov_bench::Median (per_inl);
  state.counters["calls_ns"] = kov_bench::Median (t[5]) * to_ns_per_elem;
  state.counters["calls_per_std_fp"] = kov_bench::Median (calls_per_fp);
  if (baseline) {
    state.counters["base_cmp_per_elem"] =
        comparisons_per_element (baseline, base);
    state.counters["base_ns"] = kov_bench::Median (t[4]) * to_ns_per_elem;
    state.counters["base_per_std_fp"] = kov_bench::Median (base_per_fp);
    state.counters["ours_per_base"] = kov_bench::Median (per_base);
  }
  state.SetLabel (kKinds[kind]);
}

void
Args (benchmark::internal::Benchmark *b)
{
  for (int64_t n : {1000, 10000, 100000, 1000000})
    for (int kind = kRandom; kind <= kTenKeys; kind++)
      b->Args ({n, kind});
  b->Unit (benchmark::kMicrosecond);
}

BENCHMARK (BM_sort)->Apply (Args)->UseManualTime ();

} // namespace

BENCHMARK_MAIN ();
