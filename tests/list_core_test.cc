// The list core: initialisation, traversal, insertion, removal and queries,
// checked against std::list and through the links themselves.
#include <kov/list.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "list_test_support.h"
#include "test_support.h"

namespace {

using kov_test::HasIds;
using kov_test::Item;

// An empty list still has its two sentinels, so begin meets the tail at once and rbegin meets the
// head. A loop in either direction therefore runs zero times.
TEST (ListCore, EmptyListSentinels)
{
  list l;
  list_init (&l);
  EXPECT_EQ (list_begin (&l), list_end (&l));
  EXPECT_EQ (list_end (&l), list_tail (&l));
  EXPECT_EQ (list_rbegin (&l), list_rend (&l));
  EXPECT_EQ (list_rend (&l), list_head (&l));
  // With nothing between them the sentinels link straight to each other.
  EXPECT_EQ (list_next (list_head (&l)), list_tail (&l));
  EXPECT_TRUE (HasIds (&l, {}));
}

TEST (ListCore, PushWalkPopAndRemove)
{
  // The second value is the id that HasIds compares. The list links the elem inside each record,
  // so the records must outlive their use in the list.
  Item a{0, 1, {}}, b{0, 2, {}}, c{0, 3, {}};
  list l;
  list_init (&l);
  list_push_back (&l, &a.elem);
  list_push_back (&l, &b.elem);
  list_push_back (&l, &c.elem);
  EXPECT_TRUE (HasIds (&l, {1, 2, 3}));
  EXPECT_EQ (list_next (list_head (&l)), &a.elem);
  // Stepping back from the first element lands on the head sentinel, which is where a reverse walk
  // stops.
  EXPECT_EQ (list_prev (&a.elem), list_rend (&l));

  EXPECT_EQ (list_pop_front (&l), &a.elem);
  EXPECT_TRUE (HasIds (&l, {2, 3}));
  // list_remove returns the element after the removed one; c was last, so that is the tail
  // sentinel.
  EXPECT_EQ (list_remove (&c.elem), list_end (&l)) << "last element removed";
  EXPECT_TRUE (HasIds (&l, {2}));

  // A removed element may be inserted again, into any list.
  list_insert (list_end (&l), &a.elem);
  // Only 2 was left: inserting a before the end gives 2, 1, and c at the front makes it 3, 2, 1.
  list_push_front (&l, &c.elem);
  EXPECT_TRUE (HasIds (&l, {3, 2, 1}));
  EXPECT_EQ (list_pop_back (&l), &a.elem);
  EXPECT_TRUE (HasIds (&l, {3, 2}));
}

TEST (ListCoreDeathTest, PreconditionsAbortWithTheirCondition)
{
  list l;
  list_init (&l);
  // A valid element for the insertion cases, so that only the other argument can trip the check.
  Item x{0, 0, {}};
  Item in{0, 1, {}};
  // Holds one element, so list_remove must refuse its head and tail for being sentinels, not
  // because the list is empty.
  list full;
  list_init (&full);
  list_push_back (&full, &in.elem);

  struct Case {
    // The function whose assertion fires, which may be one that the call reaches: list_pop_front
    // on an empty list is reported by list_front, and list_size on null by list_begin.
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
      {"list_next", "is_head (elem) || is_interior (elem)",
       [&] {
         // Not null itself, but with both links null it must count as neither head nor interior.
         list_elem loose{nullptr, nullptr};
         list_next (&loose);
       }},
      {"list_prev", "is_interior (elem) || is_tail (elem)",
       [&] { list_prev (list_head (&l)); }},
      {"list_prev", "is_interior (elem) || is_tail (elem)",
       [&] { list_prev (nullptr); }},
      {"list_insert", "is_interior (before) || is_tail (before)",
       [&] { list_insert (nullptr, &x.elem); }},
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
  // EXPECT_DEATH runs each call in a child process, so an abort there leaves these lists unchanged
  // for the next case.
  for (const Case &c : cases)
    EXPECT_DEATH (c.call (), kov_test::AssertionFailure ("list.cc", c.function,
                                                         c.condition))
        << c.function << ": " << c.condition;
}

} // namespace
