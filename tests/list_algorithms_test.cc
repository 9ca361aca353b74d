// Splicing, reversal, sorting, ordered insertion, de-duplication and
// extremes: their edge cases, comparator traffic and assertion reports.
#include <kov/list.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "list_test_support.h"
#include "test_support.h"

namespace {

using kov_test::HasIds;
using kov_test::Item;
using kov_test::ItemOf;
using kov_test::Items;
using kov_test::KeyLess;

// Counts comparator calls; CountingLess gets it as aux.  With `items` set,
// it also counts the calls with an argument that is not one of those
// records: a sentinel, or a phantom element.
struct Calls {
  long count = 0;
  const Items *items = nullptr;
  long strays = 0;
};

bool
CountingLess (const list_elem *a, const list_elem *b, void *aux)
{
  Calls *calls = static_cast<Calls *> (aux);
  calls->count++;
  if (calls->items != nullptr &&
      (!calls->items->Holds (a) || !calls->items->Holds (b))) {
    calls->strays++;
    return false;
  }
  return ItemOf (a)->key < ItemOf (b)->key;
}

// ---- Splicing and reversal ----

TEST (ListSplice, MovesRangesWithinAndBetweenLists)
{
  list a, b;
  Items ia (&a, {0, 0, 0, 0}); // ids 0 1 2 3
  Items ib (&b, {0, 0});       // ids 0 1 of b; renumbered below
  ib[0].id = 10;
  ib[1].id = 11;

  // An empty range changes nothing, whatever BEFORE is.
  list_splice (&ib[0].elem, &ia[1].elem, &ia[1].elem);
  list_splice (list_end (&a), list_end (&b), list_end (&b));
  EXPECT_TRUE (HasIds (&a, {0, 1, 2, 3}));
  EXPECT_TRUE (HasIds (&b, {10, 11}));

  // One element that is not first, to the front of its own list.
  list_splice (list_begin (&a), &ia[2].elem, list_next (&ia[2].elem));
  EXPECT_TRUE (HasIds (&a, {2, 0, 1, 3}));

  // A middle range to the end of its own list.
  list_splice (list_end (&a), &ia[0].elem, &ia[3].elem);
  EXPECT_TRUE (HasIds (&a, {2, 3, 0, 1}));

  // All of B before the tail of A: B is left empty.
  list_splice (list_end (&a), list_begin (&b), list_end (&b));
  EXPECT_TRUE (HasIds (&a, {2, 3, 0, 1, 10, 11}));
  EXPECT_TRUE (HasIds (&b, {}));

  // Into an empty list.
  list_splice (list_end (&b), &ia[3].elem, &ia[1].elem);
  EXPECT_TRUE (HasIds (&a, {2, 1, 10, 11}));
  EXPECT_TRUE (HasIds (&b, {3, 0}));
  EXPECT_TRUE (ia.Intact ());
  EXPECT_TRUE (ib.Intact ());
}

TEST (ListReverse, ReversesByRelinking)
{
  for (size_t n : {0, 1, 2, 3, 10}) {
    list l;
    Items items (&l, std::vector<int> (n, 0));
    list_reverse (&l);
    std::vector<int> ids;
    for (size_t i = n; i-- > 0;)
      ids.push_back (static_cast<int> (i));
    EXPECT_TRUE (HasIds (&l, ids)) << n << " elements";
    list_reverse (&l);
    std::reverse (ids.begin (), ids.end ());
    EXPECT_TRUE (HasIds (&l, ids)) << n << " elements";
    EXPECT_TRUE (items.Intact ()) << n << " elements";
  }
}

// ---- Sorting ----

// Whether sorting KEYS as a list gives std::stable_sort's order of
// (key, id), comparing only the list's own records and writing nothing
// beside them.
testing::AssertionResult
SortsStably (const std::vector<int> &keys)
{
  list l;
  Items items (&l, keys);
  Calls calls;
  calls.items = &items;
  list_sort (&l, CountingLess, &calls);
  std::vector<std::pair<int, int>> model;
  for (size_t i = 0; i < keys.size (); i++)
    model.emplace_back (keys[i], static_cast<int> (i));
  std::stable_sort (model.begin (), model.end (),
                    [] (auto &x, auto &y) { return x.first < y.first; });
  std::vector<int> ids;
  for (auto &[key, id] : model)
    ids.push_back (id);
  if (calls.strays != 0)
    return testing::AssertionFailure ()
           << calls.strays << " comparisons with a sentinel or a stranger";
  testing::AssertionResult intact = items.Intact ();
  if (!intact)
    return intact;
  return HasIds (&l, ids);
}

TEST (ListSort, StableOnRandomKeysForEveryLength)
{
  const unsigned seed = 7;
  std::mt19937 rng (seed);
  for (size_t n = 0; n <= 300; n++) {
    std::vector<int> keys (n);
    for (int &k : keys)
      k = static_cast<int> (rng () % 10);
    ASSERT_TRUE (SortsStably (keys)) << "length " << n << ", seed " << seed;
  }
  std::vector<int> keys (100000);
  for (int &k : keys)
    k = static_cast<int> (rng () % 1000);
  EXPECT_TRUE (SortsStably (keys)) << "length 100000, seed " << seed;
}

TEST (ListSort, ShapesThatStressTheRuns)
{
  std::vector<int> descending, sawtooth, organ;
  for (int i = 0; i < 257; i++) {
    descending.push_back (1000 - i);
    sawtooth.push_back (i % 7);
    organ.push_back (i < 128 ? i : 256 - i);
  }
  EXPECT_TRUE (SortsStably (descending));
  EXPECT_TRUE (SortsStably (sawtooth));
  EXPECT_TRUE (SortsStably (organ));
  EXPECT_TRUE (SortsStably ({2, 1, 2})); // (2, first), (1), (2, second)
  EXPECT_TRUE (SortsStably (std::vector<int> (100, 5)));
}

TEST (ListSort, SortedListTakesOnePassAndMovesNothing)
{
  for (size_t n : {0, 1, 2, 3, 10, 1000}) {
    std::vector<int> keys (n);
    for (size_t i = 0; i < n; i++)
      keys[i] = static_cast<int> (i / 3); // nondescending, with equals
    list l;
    Items items (&l, keys);
    std::vector<std::pair<list_elem *, list_elem *>> links;
    for (size_t i = 0; i < n; i++)
      links.emplace_back (items[i].elem.prev, items[i].elem.next);

    Calls calls;
    calls.items = &items;
    list_sort (&l, CountingLess, &calls);
    EXPECT_EQ (calls.strays, 0) << n;
    EXPECT_TRUE (items.Intact ()) << n;
    // n - 1 for the one pass, n - 1 for the final check.
    EXPECT_EQ (calls.count, n == 0 ? 0 : 2 * (static_cast<long> (n) - 1)) << n;
    for (size_t i = 0; i < n; i++)
      EXPECT_EQ (std::make_pair (items[i].elem.prev, items[i].elem.next),
                 links[i])
          << "element " << i << " of " << n << " moved";
  }
}

// The sort's algorithm, step by step and written plainly: passes of
// merges of neighbouring runs until one run is left (or a pass finds no
// fewer runs than the one before), each merge first checking that both of
// its runs are sorted, and a final check of the whole list.  list_sort must
// make exactly its comparisons and leave exactly its links.
struct Transcription {
  list_less_func *less;
  void *aux;

  bool IsSorted (list_elem *a, list_elem *b)
  {
    if (a != b)
      while ((a = a->next) != b)
        if (less (a, a->prev, aux))
          return false;
    return true;
  }
  list_elem *EndOfRun (list_elem *a, list_elem *b)
  {
    do
      a = a->next;
    while (a != b && !less (a, a->prev, aux));
    return a;
  }
  void Merge (list_elem *a0, list_elem *a1b0, list_elem *b1)
  {
    IsSorted (a0, a1b0);
    IsSorted (a1b0, b1);
    while (a0 != a1b0 && a1b0 != b1)
      if (!less (a1b0, a0, aux))
        a0 = a0->next;
      else {
        list_elem *moved = a1b0;
        a1b0 = a1b0->next;
        list_splice (a0, moved, a1b0);
      }
  }
  void Sort (list *l)
  {
    size_t runs = SIZE_MAX, previous;
    do {
      previous = runs;
      runs = 0;
      list_elem *a0 = list_begin (l);
      while (a0 != list_end (l)) {
        runs++;
        list_elem *a1b0 = EndOfRun (a0, list_end (l));
        if (a1b0 == list_end (l))
          break;
        list_elem *b1 = EndOfRun (a1b0, list_end (l));
        Merge (a0, a1b0, b1);
        a0 = b1;
      }
    } while (runs > 1 && runs < previous);
    IsSorted (list_begin (l), list_end (l));
  }
};

// Each comparison as ids of its two records and its aux.
struct Comparison {
  int a, b;
  const void *aux;
  bool operator== (const Comparison &o) const
  {
    return a == o.a && b == o.b && aux == o.aux;
  }
};
std::vector<Comparison> *comparisons;

bool
RecordingLess (const list_elem *a, const list_elem *b, void *aux)
{
  comparisons->push_back ({ItemOf (a)->id, ItemOf (b)->id, aux});
  return ItemOf (a)->key < ItemOf (b)->key;
}

TEST (ListSort, MakesTheComparisonsOfItsAlgorithmOneByOne)
{
  std::mt19937 rng (27);
  std::vector<std::pair<std::string, std::vector<int>>> inputs;
  for (size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33, 100, 1000, 3000}) {
    std::vector<int> random (n), sorted (n), reversed (n), equal (n, 3),
        ten_keys (n);
    for (size_t i = 0; i < n; i++) {
      random[i] = static_cast<int> (rng ());
      sorted[i] = static_cast<int> (i);
      reversed[i] = static_cast<int> (n - i);
      ten_keys[i] = static_cast<int> (rng () % 10);
    }
    std::string size = " of " + std::to_string (n);
    inputs.emplace_back ("random" + size, random);
    inputs.emplace_back ("sorted" + size, sorted);
    inputs.emplace_back ("reversed" + size, reversed);
    inputs.emplace_back ("equal" + size, equal);
    inputs.emplace_back ("ten keys" + size, ten_keys);
    // Ascending runs of each length from 1 to 5, each below the one before.
    for (size_t run = 1; run <= 5; run++) {
      std::vector<int> runs (n);
      for (size_t i = 0; i < n; i++)
        runs[i] = static_cast<int> ((n - i / run * run) * 10 + i % run);
      inputs.emplace_back ("runs of " + std::to_string (run) + size, runs);
    }
  }
  int aux;
  for (const auto &[name, keys] : inputs) {
    std::vector<Comparison> made, expected;
    list l, t;
    Items items (&l, keys), model (&t, keys);
    comparisons = &made;
    list_sort (&l, RecordingLess, &aux);
    comparisons = &expected;
    Transcription{RecordingLess, &aux}.Sort (&t);
    comparisons = nullptr;
    ASSERT_EQ (made.size (), expected.size ()) << name;
    EXPECT_TRUE (made == expected) << name;
    std::vector<int> ids;
    for (list_elem *e = list_begin (&t); e != list_end (&t); e = list_next (e))
      ids.push_back (ItemOf (e)->id);
    EXPECT_TRUE (HasIds (&l, ids)) << name;
    EXPECT_TRUE (items.Intact ()) << name;
  }
}

// The aux pointer reaches every comparator call of every ordered operation.
int the_aux;
long calls_with_aux, calls_without;

bool
AuxCheckingLess (const list_elem *a, const list_elem *b, void *aux)
{
  (aux == &the_aux ? calls_with_aux : calls_without)++;
  return ItemOf (a)->key < ItemOf (b)->key;
}

TEST (ListOrdered, AuxReachesEveryComparison)
{
  std::mt19937 rng (11);
  std::vector<int> keys (500);
  for (int &k : keys)
    k = static_cast<int> (rng () % 20);
  list l, dups;
  Items items (&l, keys);
  list_init (&dups);
  list_sort (&l, AuxCheckingLess, &the_aux);
  Item extra{5, -1, {}};
  list_insert_ordered (&l, &extra.elem, AuxCheckingLess, &the_aux);
  list_max (&l, AuxCheckingLess, &the_aux);
  list_min (&l, AuxCheckingLess, &the_aux);
  list_unique (&l, &dups, AuxCheckingLess, &the_aux);
  EXPECT_GT (calls_with_aux, 4 * 500);
  EXPECT_EQ (calls_without, 0);
  EXPECT_EQ (list_size (&l), 20u);
}

// A comparator that reverses its order after a number of calls, so it is no
// strict weak order over the whole sort.
long flip_after;

bool
FlippingLess (const list_elem *a, const list_elem *b, void *)
{
  bool less = ItemOf (a)->key < ItemOf (b)->key;
  return flip_after-- > 0 ? less : !less && ItemOf (a)->key != ItemOf (b)->key;
}

TEST (ListSortDeathTest, InconsistentComparatorFailsASortednessCheck)
{
  // Sorted, so the pass takes 9 comparisons; the final check then sees the
  // reversed order.
  EXPECT_DEATH (
      {
        list l;
        Items items (&l, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        flip_after = 9;
        list_sort (&l, FlippingLess, nullptr);
      },
      kov_test::AssertionFailure (
          "list.cc", "list_sort",
          "is_sorted (list_begin (list), list_end (list), less, aux)"));
  // Two comparisons find the runs 1 2 | 0; the merge's check of the first
  // run then sees the reversed order.
  EXPECT_DEATH (
      {
        list l;
        Items items (&l, {1, 2, 0});
        flip_after = 2;
        list_sort (&l, FlippingLess, nullptr);
      },
      kov_test::AssertionFailure ("list.cc", "inplace_merge",
                                  "is_sorted (a0, a1b0, less, aux)"));
  // Three comparisons find the runs 0 1 | 0 1 and one checks the first; the
  // check of the second run then sees the reversed order.
  EXPECT_DEATH (
      {
        list l;
        Items items (&l, {0, 1, 0, 1});
        flip_after = 4;
        list_sort (&l, FlippingLess, nullptr);
      },
      kov_test::AssertionFailure ("list.cc", "inplace_merge",
                                  "is_sorted (a1b0, b1, less, aux)"));
}

// A comparator that, at its call number `at`, breaks one link of the list
// it sorts, as a comparator that corrupts the list would, before it
// answers: the sort's checks must catch it where they would in the plain
// step, whatever shortcut the merge takes on an unbroken list.
struct Corruption {
  long at;
  // The link to break, given the call's arguments: a is the element of the
  // second run, b the one of the first run it is compared with.
  list_elem **(*link) (const list_elem *a, const list_elem *b);
  list_elem *value;
};
Corruption corruption;

bool
CorruptingLess (const list_elem *a, const list_elem *b, void *)
{
  if (--corruption.at == 0)
    *corruption.link (a, b) = corruption.value;
  return ItemOf (a)->key < ItemOf (b)->key;
}

TEST (ListSortDeathTest, AListCorruptedInAMergeAbortsAtTheStepsCheck)
{
  using Link = list_elem **(*)(const list_elem *, const list_elem *);
  struct Case {
    const char *what;
    std::vector<int> keys;
    long at; // the merge's comparison that breaks the link
    Link link;
    const char *function, *condition;
  } cases[] = {
      // 2 1: the runs 2 | 1, whose merge compares 1 with 2 (the second
      // call) and moves 1.
      {"the prev link after the moved element",
       {2, 1},
       2,
       [] (const list_elem *a, const list_elem *) { return &a->next->prev; },
       "list_prev",
       "is_interior (elem) || is_tail (elem)"},
      {"the moved element's prev link",
       {2, 1},
       2,
       [] (const list_elem *a, const list_elem *) {
         return &const_cast<list_elem *> (a)->prev;
       },
       "list_splice",
       "is_interior (first)"},
      {"the moved element's next link",
       {2, 1},
       2,
       [] (const list_elem *a, const list_elem *) {
         return &const_cast<list_elem *> (a)->next;
       },
       "list_next",
       "is_head (elem) || is_interior (elem)"},
      {"the prev link of the element moved before",
       {2, 1},
       2,
       [] (const list_elem *, const list_elem *b) {
         return &const_cast<list_elem *> (b)->prev;
       },
       "list_splice",
       "is_interior (before) || is_tail (before)"},
      // 1 3 2: the runs 1 3 | 2; the merge's first comparison (the fourth
      // call) keeps 1 in place and steps on, its second moves 2.
      {"the next link of the element stepped over",
       {1, 3, 2},
       4,
       [] (const list_elem *, const list_elem *b) {
         return &const_cast<list_elem *> (b)->next;
       },
       "list_next",
       "is_head (elem) || is_interior (elem)"},
  };
  for (const Case &c : cases)
    EXPECT_DEATH (
        {
          list l;
          Items items (&l, c.keys);
          corruption.at = c.at;
          corruption.link = c.link;
          corruption.value = nullptr;
          list_sort (&l, CorruptingLess, nullptr);
        },
        kov_test::AssertionFailure ("list.cc", c.function, c.condition))
        << c.what;
}

bool
LessOrEqual (const list_elem *a, const list_elem *b, void *)
{
  return ItemOf (a)->key <= ItemOf (b)->key;
}

// With `<=` equal neighbours end every run and each merge puts the later of
// two equal elements first, so the passes would never end; the sort stops
// when a pass counts as many runs as the one before and the final check
// reports the broken comparator.
TEST (ListSortDeathTest, NonStrictComparatorEndsTheSort)
{
  struct Case {
    size_t n;
    bool ten_keys; // else all keys are equal
  };
  for (Case c : {Case{3, false}, Case{4, false}, Case{10, false},
                 Case{1000, false}, Case{20, true}, Case{1000, true}}) {
    std::vector<int> keys (c.n, 7);
    if (c.ten_keys)
      for (size_t i = 0; i < c.n; i++)
        keys[i] = static_cast<int> ((i * 7919) % 10);
    EXPECT_DEATH (
        {
          list l;
          Items items (&l, keys);
          list_sort (&l, LessOrEqual, nullptr);
        },
        kov_test::AssertionFailure (
            "list.cc", "list_sort",
            "is_sorted (list_begin (list), list_end (list), less, aux)"))
        << c.n << (c.ten_keys ? " elements with ten keys" : " equal keys");
  }
}

// ---- Ordered insertion, de-duplication, extremes ----

TEST (ListOrdered, InsertGoesAfterEqualElements)
{
  list l;
  Items items (&l, {});
  Item first{2, 100, {}};
  list_insert_ordered (&l, &first.elem, KeyLess, nullptr);
  EXPECT_TRUE (HasIds (&l, {100}));

  list m;
  Items keyed (&m, {1, 2, 2, 3}); // ids 0 1 2 3
  Item two{2, 100, {}}, big{9, 101, {}}, small{0, 102, {}};
  list_insert_ordered (&m, &two.elem, KeyLess, nullptr);
  list_insert_ordered (&m, &big.elem, KeyLess, nullptr);
  list_insert_ordered (&m, &small.elem, KeyLess, nullptr);
  EXPECT_TRUE (HasIds (&m, {102, 0, 1, 2, 100, 3, 101}));
}

TEST (ListOrdered, UniqueKeepsTheFirstOfEachRun)
{
  struct Case {
    std::vector<int> keys, kept, removed;
  };
  const Case cases[] = {
      {{1, 1, 2, 2, 2, 3}, {0, 2, 5}, {1, 3, 4}},
      {{1, 2, 1}, {0, 1, 2}, {}}, // only neighbours are compared
      {{4}, {0}, {}},
      {{7, 7, 7}, {0}, {1, 2}},
  };
  for (const Case &c : cases) {
    for (bool collect : {true, false}) {
      SCOPED_TRACE (testing::PrintToString (c.keys) +
                    (collect ? ", collecting the duplicates" : ""));
      list l, dups;
      Items items (&l, c.keys);
      list_init (&dups);
      list_unique (&l, collect ? &dups : nullptr, KeyLess, nullptr);
      EXPECT_TRUE (HasIds (&l, c.kept));
      EXPECT_TRUE (HasIds (&dups, collect ? c.removed : std::vector<int>{}));
    }
  }
  list empty;
  list_init (&empty);
  Calls calls;
  list_unique (&empty, nullptr, CountingLess, &calls);
  EXPECT_EQ (calls.count, 0);
}

TEST (ListOrdered, MaxAndMinAreTheFirstOfEqualExtremes)
{
  struct Case {
    std::vector<int> keys;
    int max_id, min_id; // -1: list_end
    long calls;
  };
  const Case cases[] = {
      {{}, -1, -1, 0},
      {{5}, 0, 0, 0},
      {{3, 9, 1, 9, 1}, 1, 2, 4},
      {{2, 2, 2}, 0, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (testing::PrintToString (c.keys));
    list l;
    Items items (&l, c.keys);
    Calls max_calls, min_calls;
    max_calls.items = min_calls.items = &items;
    list_elem *max = list_max (&l, CountingLess, &max_calls);
    list_elem *min = list_min (&l, CountingLess, &min_calls);
    auto id = [&] (list_elem *e) {
      return e == list_end (&l) ? -1 : ItemOf (e)->id;
    };
    EXPECT_EQ (id (max), c.max_id);
    EXPECT_EQ (id (min), c.min_id);
    EXPECT_EQ (max_calls.strays + min_calls.strays, 0);
    EXPECT_EQ (max_calls.count, c.calls);
    EXPECT_EQ (min_calls.count, c.calls);
  }
}

// ---- Preconditions ----

TEST (ListAlgorithmsDeathTest, PreconditionsAbortWithTheirCondition)
{
  list a, b;
  Items ia (&a, {1, 2, 3});
  Items ib (&b, {4});
  Item x{0, 0, {}};

  struct Case {
    const char *function;
    const char *condition;
    std::function<void ()> call;
  };
  const Case cases[] = {
      {"list_splice", "is_interior (before) || is_tail (before)",
       [&] { list_splice (list_head (&b), &ia[0].elem, &ia[1].elem); }},
      {"list_splice", "is_interior (before) || is_tail (before)",
       [&] { list_splice (nullptr, &ia[0].elem, &ia[1].elem); }},
      {"list_splice", "is_interior (first)",
       [&] { list_splice (list_end (&b), list_head (&a), &ia[1].elem); }},
      // The range's final element would be the head.
      {"list_splice", "is_interior (last)",
       [&] { list_splice (list_end (&b), &ia[1].elem, list_begin (&a)); }},
      {"list_prev", "is_interior (elem) || is_tail (elem)",
       [&] { list_splice (list_end (&b), &ia[1].elem, list_head (&a)); }},
      {"list_begin", "list != NULL", [&] { list_reverse (nullptr); }},
      {"list_sort", "list != NULL",
       [&] { list_sort (nullptr, KeyLess, nullptr); }},
      {"list_sort", "less != NULL", [&] { list_sort (&a, nullptr, nullptr); }},
      {"list_insert_ordered", "list != NULL",
       [&] { list_insert_ordered (nullptr, &x.elem, KeyLess, nullptr); }},
      {"list_insert_ordered", "elem != NULL",
       [&] { list_insert_ordered (&a, nullptr, KeyLess, nullptr); }},
      {"list_insert_ordered", "less != NULL",
       [&] { list_insert_ordered (&a, &x.elem, nullptr, nullptr); }},
      {"list_unique", "list != NULL",
       [&] { list_unique (nullptr, nullptr, KeyLess, nullptr); }},
      {"list_unique", "less != NULL",
       [&] { list_unique (&a, nullptr, nullptr, nullptr); }},
      // Its duplicates moved to its own end, the walk would never end.
      {"list_unique", "duplicates != list",
       [&] { list_unique (&a, &a, KeyLess, nullptr); }},
      {"list_begin", "list != NULL",
       [&] { list_max (nullptr, KeyLess, nullptr); }},
      {"list_begin", "list != NULL",
       [&] { list_min (nullptr, KeyLess, nullptr); }},
  };
  for (const Case &c : cases)
    EXPECT_DEATH (c.call (), kov_test::AssertionFailure ("list.cc", c.function,
                                                         c.condition))
        << c.function << ": " << c.condition;
}

} // namespace
