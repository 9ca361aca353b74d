// list_sort against what a caller would use instead, on the same keys:
// std::list<T>::sort with the comparator through a function pointer (as
// ours is called) and inlined, and std::stable_sort of a vector of pointers
// followed by relinking.  Records are linked in shuffled memory order, and
// every iteration starts from the same unsorted order (restored outside the
// timed region).
//
// Arguments: n, then the input kind (see kKinds).
#include "list.h"

#include <algorithm>
#include <list>
#include <numeric>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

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

void
Report (benchmark::State &state, size_t n, double comparisons_per_element)
{
  state.SetItemsProcessed (static_cast<int64_t> (state.iterations () * n));
  state.counters["n"] = static_cast<double> (n);
  if (comparisons_per_element >= 0)
    state.counters["cmp_per_elem"] = comparisons_per_element;
  state.SetLabel (kKinds[state.range (1)]);
}

void
BM_list_sort (benchmark::State &state)
{
  size_t n = static_cast<size_t> (state.range (0));
  Fixture f (n, static_cast<int> (state.range (1)));
  // One counted sort, outside the timing.
  comparisons = 0;
  list_sort (&f.l, CountingRecLess, nullptr);
  double per_element =
      static_cast<double> (comparisons) / static_cast<double> (n);
  for (auto _ : state) {
    state.PauseTiming ();
    f.Relink ();
    state.ResumeTiming ();
    list_sort (&f.l, RecLess, nullptr);
    benchmark::ClobberMemory ();
  }
  Report (state, n, per_element);
}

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

template <bool Inlined>
void
BM_std_list_sort (benchmark::State &state)
{
  size_t n = static_cast<size_t> (state.range (0));
  std::vector<int> keys = Keys (n, static_cast<int> (state.range (1)));
  std::vector<size_t> order = ShuffledSlots (n);
  // Nodes allocated in memory order, then linked in the input order.
  std::list<Key> l;
  std::vector<std::list<Key>::iterator> by_slot;
  for (size_t slot = 0; slot < n; slot++)
    by_slot.push_back (l.insert (l.end (), Key{0, 0}));
  std::vector<std::list<Key>::iterator> in_order (n);
  for (size_t i = 0; i < n; i++) {
    in_order[i] = by_slot[order[i]];
    *in_order[i] = Key{keys[i], static_cast<int> (i)};
  }
  auto relink = [&] {
    for (auto it : in_order)
      l.splice (l.end (), l, it);
  };
  bool (*less) (const Key &, const Key &) = key_less_ptr;
  for (auto _ : state) {
    state.PauseTiming ();
    relink ();
    state.ResumeTiming ();
    if (Inlined)
      l.sort ([] (const Key &a, const Key &b) { return a.key < b.key; });
    else
      l.sort (less);
    benchmark::ClobberMemory ();
  }
  Report (state, n, -1);
}

void
BM_stable_sort_relink (benchmark::State &state)
{
  size_t n = static_cast<size_t> (state.range (0));
  Fixture f (n, static_cast<int> (state.range (1)));
  std::vector<Rec *> v;
  v.reserve (n);
  for (auto _ : state) {
    state.PauseTiming ();
    f.Relink ();
    state.ResumeTiming ();
    v.clear ();
    for (list_elem *e = list_begin (&f.l); e != list_end (&f.l);
         e = list_next (e))
      v.push_back (list_entry (e, Rec, elem));
    std::stable_sort (v.begin (), v.end (), [] (const Rec *a, const Rec *b) {
      return a->key < b->key;
    });
    list_init (&f.l);
    for (Rec *r : v)
      list_push_back (&f.l, &r->elem);
    benchmark::ClobberMemory ();
  }
  Report (state, n, -1);
}

void
Args (benchmark::internal::Benchmark *b)
{
  for (int64_t n : {1000, 100000, 1000000})
    for (int kind = kRandom; kind <= kTenKeys; kind++)
      b->Args ({n, kind});
  b->Unit (benchmark::kMicrosecond);
}

BENCHMARK (BM_list_sort)->Apply (Args);
BENCHMARK_TEMPLATE (BM_std_list_sort, false)->Apply (Args);
BENCHMARK_TEMPLATE (BM_std_list_sort, true)->Apply (Args);
BENCHMARK (BM_stable_sort_relink)->Apply (Args);

} // namespace

BENCHMARK_MAIN ();
