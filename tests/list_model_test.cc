// Long random sequences of every list operation, applied to two lists and to
// a std::list model of each, compared forwards and backwards after each step.
#include "list.h"

#include <algorithm>
#include <list>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "list_test_support.h"

namespace {

using kov_test::ExpectIds;
using kov_test::Item;
using kov_test::ItemOf;
using kov_test::KeyLess;

using Model = std::list<Item *>;

bool
ModelLess (const Item *a, const Item *b)
{
  return a->key < b->key;
}

class ListModel : public testing::Test {
protected:
  ListModel () : rng_ (20261220), pool_ (64)
  {
    for (size_t i = 0; i < pool_.size (); i++) {
      pool_[i].id = static_cast<int> (i);
      free_.push_back (&pool_[i]);
    }
    list_init (&lists_[0]);
    list_init (&lists_[1]);
  }

  size_t Random (size_t n)
  {
    return rng_ () % n;
  }
  // A record in no list, with a fresh key from a small range so that many
  // keys are equal.
  Item *Take ()
  {
    if (free_.empty ())
      return nullptr;
    size_t i = Random (free_.size ());
    Item *item = free_[i];
    free_.erase (free_.begin () + static_cast<long> (i));
    item->key = static_cast<int> (Random (8));
    return item;
  }
  void Release (Item *item)
  {
    free_.push_back (item);
  }
  // The list's element at POS (the tail at the end) and the model's
  // iterator there.
  std::pair<list_elem *, Model::iterator> At (int which, size_t pos)
  {
    list_elem *e = list_begin (&lists_[which]);
    auto it = models_[which].begin ();
    for (size_t i = 0; i < pos; i++, e = list_next (e), ++it)
      ;
    return {e, it};
  }
  void Step (int which);
  void Check ()
  {
    for (int which = 0; which < 2; which++) {
      std::vector<int> ids;
      for (Item *item : models_[which])
        ids.push_back (item->id);
      ExpectIds (&lists_[which], ids);
    }
  }

  std::mt19937 rng_;
  std::vector<Item> pool_;
  std::vector<Item *> free_;
  list lists_[2];
  Model models_[2];
};

void
ListModel::Step (int which)
{
  list *l = &lists_[which];
  Model &m = models_[which];
  int other = 1 - which;
  size_t n = m.size ();
  switch (Random (13)) {
  case 0:
    if (Item *item = Take ()) {
      list_push_front (l, &item->elem);
      m.push_front (item);
    }
    break;
  case 1:
    if (Item *item = Take ()) {
      list_push_back (l, &item->elem);
      m.push_back (item);
    }
    break;
  case 2:
    if (Item *item = Take ()) {
      auto [before, it] = At (which, Random (n + 1));
      list_insert (before, &item->elem);
      m.insert (it, item);
    }
    break;
  case 3:
    if (n > 0) {
      auto [e, it] = At (which, Random (n));
      list_elem *next = list_remove (e);
      Release (*it);
      it = m.erase (it);
      EXPECT_EQ (next, it == m.end () ? list_end (l) : &(*it)->elem);
    }
    break;
  case 4:
    if (n > 0) {
      EXPECT_EQ (list_pop_front (l), &m.front ()->elem);
      Release (m.front ());
      m.pop_front ();
    }
    break;
  case 5:
    if (n > 0) {
      EXPECT_EQ (list_pop_back (l), &m.back ()->elem);
      Release (m.back ());
      m.pop_back ();
    }
    break;
  case 6: {
    // A range [i, j) of this list, moved before position p of this list
    // (outside the range) or of the other.
    size_t i = Random (n + 1), j = Random (n + 1);
    if (i > j)
      std::swap (i, j);
    int to = static_cast<int> (Random (2));
    size_t p;
    if (to == which) {
      size_t r = Random (i + (n - j) + 1);
      p = r < i ? r : j + (r - i);
    } else
      p = Random (models_[to].size () + 1);
    auto [first, first_it] = At (which, i);
    auto [last, last_it] = At (which, j);
    auto [before, before_it] = At (to, p);
    list_splice (before, first, last);
    models_[to].splice (before_it, m, first_it, last_it);
    break;
  }
  case 7:
    list_reverse (l);
    m.reverse ();
    break;
  case 8:
    list_sort (l, KeyLess, nullptr);
    m.sort (ModelLess); // stable
    break;
  case 9:
    if (Item *item = Take ()) {
      list_insert_ordered (l, &item->elem, KeyLess, nullptr);
      auto it = std::find_if (m.begin (), m.end (),
                              [&] (Item *e) { return ModelLess (item, e); });
      m.insert (it, item);
    }
    break;
  case 10: {
    bool collect = Random (2) == 0;
    list_unique (l, collect ? &lists_[other] : nullptr, KeyLess, nullptr);
    for (auto it = m.begin (); it != m.end ();) {
      auto next = std::next (it);
      if (next == m.end ())
        break;
      if ((*it)->key == (*next)->key) {
        if (collect)
          models_[other].push_back (*next);
        else
          Release (*next);
        m.erase (next);
      } else
        it = next;
    }
    break;
  }
  case 11: {
    auto max = std::max_element (m.begin (), m.end (), ModelLess);
    EXPECT_EQ (list_max (l, KeyLess, nullptr),
               max == m.end () ? list_end (l) : &(*max)->elem);
    auto min = std::min_element (m.begin (), m.end (), ModelLess);
    EXPECT_EQ (list_min (l, KeyLess, nullptr),
               min == m.end () ? list_end (l) : &(*min)->elem);
    break;
  }
  case 12:
    if (n > 0) {
      EXPECT_EQ (list_front (l), &m.front ()->elem);
      EXPECT_EQ (list_back (l), &m.back ()->elem);
    }
    break;
  }
}

TEST_F (ListModel, EveryOperationMatchesTheModel)
{
  for (int step = 0; step < 30000; step++) {
    Step (static_cast<int> (Random (2)));
    Check ();
    if (HasFailure ())
      FAIL () << "diverged at step " << step;
  }
}

} // namespace
