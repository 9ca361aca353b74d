// The list core: initialisation, traversal, insertion, removal and queries,
// checked against std::list and through the links themselves.
#include "list.h"

#include <functional>
#include <list>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

struct Item {
  int value;
  list_elem elem;
};

Item *ItemOf (list_elem *e)
{
  return list_entry (e, Item, elem);
}

// Checks every link of L in both directions and that L holds EXPECTED.
void ExpectList (list *l, const std::vector<int> &expected)
{
  ASSERT_EQ (l->head.prev, nullptr);
  ASSERT_EQ (l->tail.next, nullptr);
  std::vector<int> forward, backward;
  for (list_elem *e = list_begin (l); e != list_end (l); e = list_next (e)) {
    ASSERT_EQ (e->prev->next, e);
    ASSERT_EQ (e->next->prev, e);
    forward.push_back (ItemOf (e)->value);
    ASSERT_LE (forward.size (), expected.size ()) << "runaway forward walk";
  }
  for (list_elem *e = list_rbegin (l); e != list_rend (l); e = list_prev (e)) {
    backward.insert (backward.begin (), ItemOf (e)->value);
    ASSERT_LE (backward.size (), expected.size ()) << "runaway backward walk";
  }
  EXPECT_EQ (forward, expected);
  EXPECT_EQ (backward, expected);
  EXPECT_EQ (list_size (l), expected.size ());
  EXPECT_EQ (list_empty (l), expected.empty ());
  if (!expected.empty ()) {
    EXPECT_EQ (ItemOf (list_front (l))->value, expected.front ());
    EXPECT_EQ (ItemOf (list_back (l))->value, expected.back ());
  }
}

TEST (ListCore, EmptyListSentinels)
{
  list l;
  list_init (&l);
  EXPECT_EQ (list_begin (&l), list_end (&l));
  EXPECT_EQ (list_end (&l), list_tail (&l));
  EXPECT_EQ (list_rbegin (&l), list_rend (&l));
  EXPECT_EQ (list_rend (&l), list_head (&l));
  EXPECT_EQ (list_next (list_head (&l)), list_tail (&l));
  ExpectList (&l, {});
}

TEST (ListCore, PushWalkPopAndRemove)
{
  Item a{1, {}}, b{2, {}}, c{3, {}};
  list l;
  list_init (&l);
  list_push_back (&l, &a.elem);
  list_push_back (&l, &b.elem);
  list_push_back (&l, &c.elem);
  ExpectList (&l, {1, 2, 3});
  EXPECT_EQ (list_next (list_head (&l)), &a.elem);
  EXPECT_EQ (list_prev (&a.elem), list_rend (&l));

  EXPECT_EQ (list_pop_front (&l), &a.elem);
  ExpectList (&l, {2, 3});
  EXPECT_EQ (list_remove (&c.elem), list_end (&l)) << "last element removed";
  ExpectList (&l, {2});

  // A removed element may be inserted again, into any list.
  list_insert (list_end (&l), &a.elem);
  list_push_front (&l, &c.elem);
  ExpectList (&l, {3, 2, 1});
  EXPECT_EQ (list_pop_back (&l), &a.elem);
  ExpectList (&l, {3, 2});
}

// Long random sequences of every core operation, applied to a list and to a
// std::list model, compared after each step.
TEST (ListCore, MatchesModelOverRandomOperations)
{
  std::mt19937 rng (20261220);
  std::vector<Item> pool (48);
  for (size_t i = 0; i < pool.size (); i++)
    pool[i].value = static_cast<int> (i);
  std::vector<bool> listed (pool.size (), false);
  std::list<int> model;
  list l;
  list_init (&l);

  auto pick_free = [&] () -> Item * {
    std::vector<size_t> free_items;
    for (size_t i = 0; i < pool.size (); i++)
      if (!listed[i])
        free_items.push_back (i);
    if (free_items.empty ())
      return nullptr;
    size_t i = free_items[rng () % free_items.size ()];
    listed[i] = true;
    return &pool[i];
  };
  // The list's element at POS and the model's iterator there.
  auto nth = [&] (size_t pos) {
    list_elem *e = list_begin (&l);
    auto it = model.begin ();
    for (size_t i = 0; i < pos; i++, e = list_next (e), ++it)
      ;
    return std::make_pair (e, it);
  };

  for (int step = 0; step < 20000; step++) {
    int op = static_cast<int> (rng () % 6);
    size_t n = model.size ();
    if (op <= 2) {
      Item *item = pick_free ();
      if (item == nullptr)
        continue;
      if (op == 0) {
        list_push_front (&l, &item->elem);
        model.push_front (item->value);
      } else if (op == 1) {
        list_push_back (&l, &item->elem);
        model.push_back (item->value);
      } else {
        auto [before, it] = nth (rng () % (n + 1));
        list_insert (before, &item->elem);
        model.insert (it, item->value);
      }
    } else {
      if (n == 0)
        continue;
      list_elem *gone;
      if (op == 3) {
        gone = list_pop_front (&l);
        EXPECT_EQ (ItemOf (gone)->value, model.front ());
        model.pop_front ();
      } else if (op == 4) {
        gone = list_pop_back (&l);
        EXPECT_EQ (ItemOf (gone)->value, model.back ());
        model.pop_back ();
      } else {
        auto [e, it] = nth (rng () % n);
        gone = e;
        list_elem *next = list_remove (e);
        it = model.erase (it);
        if (it == model.end ())
          EXPECT_EQ (next, list_end (&l));
        else
          EXPECT_EQ (ItemOf (next)->value, *it);
      }
      listed[static_cast<size_t> (ItemOf (gone)->value)] = false;
    }
    ExpectList (&l, std::vector<int> (model.begin (), model.end ()));
    if (HasFailure ())
      FAIL () << "diverged at step " << step;
  }
}

TEST (ListCoreDeathTest, PreconditionsAbortWithTheirCondition)
{
  list l;
  list_init (&l);
  Item x{0, {}};
  Item in{1, {}};
  list full;
  list_init (&full);
  list_push_back (&full, &in.elem);

  struct Case {
    const char *function;
    const char *condition;
    std::function<void ()> call;
  };
  const Case cases[] = {
      {"list_front", "!list_empty (list)", [&] { list_front (&l); }},
      {"list_back", "!list_empty (list)", [&] { list_back (&l); }},
      {"list_front", "!list_empty (list)", [&] { list_pop_front (&l); }},
      {"list_back", "!list_empty (list)", [&] { list_pop_back (&l); }},
      {"list_next", "is_head (elem) || is_interior (elem)",
       [&] { list_next (list_tail (&l)); }},
      {"list_next", "is_head (elem) || is_interior (elem)",
       [&] { list_next (nullptr); }},
      {"list_prev", "is_interior (elem) || is_tail (elem)",
       [&] { list_prev (list_head (&l)); }},
      {"list_insert", "is_interior (before) || is_tail (before)",
       [&] { list_insert (list_head (&l), &x.elem); }},
      {"list_insert", "elem != NULL",
       [&] { list_insert (list_end (&l), nullptr); }},
      {"list_insert", "elem != NULL", [&] { list_push_back (&l, nullptr); }},
      {"list_remove", "is_interior (elem)",
       [&] { list_remove (list_head (&full)); }},
      {"list_remove", "is_interior (elem)",
       [&] { list_remove (list_tail (&full)); }},
      {"list_init", "list != NULL", [&] { list_init (nullptr); }},
      {"list_begin", "list != NULL", [&] { list_begin (nullptr); }},
      {"list_end", "list != NULL", [&] { list_end (nullptr); }},
      {"list_rbegin", "list != NULL", [&] { list_rbegin (nullptr); }},
      {"list_rend", "list != NULL", [&] { list_rend (nullptr); }},
      {"list_head", "list != NULL", [&] { list_head (nullptr); }},
      {"list_tail", "list != NULL", [&] { list_tail (nullptr); }},
      {"list_begin", "list != NULL", [&] { list_size (nullptr); }},
      {"list_begin", "list != NULL", [&] { list_empty (nullptr); }},
      {"list_begin", "list != NULL",
       [&] { list_push_front (nullptr, &x.elem); }},
      {"list_end", "list != NULL", [&] { list_push_back (nullptr, &x.elem); }},
  };
  for (const Case &c : cases)
    EXPECT_DEATH (c.call (), kov_test::AssertionFailure ("list.cc", c.function,
                                                         c.condition))
        << c.function << ": " << c.condition;
}

} // namespace
