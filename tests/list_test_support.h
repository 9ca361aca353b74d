// Records and checks shared by the list tests.
#ifndef KOV_LIST_TEST_SUPPORT_H
#define KOV_LIST_TEST_SUPPORT_H

#include "list.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace kov_test {

// A listed record: `key` is what comparators look at, `id` tells records
// with equal keys apart.
struct Item {
  int key;
  int id;
  list_elem elem;
};

inline Item *
ItemOf (const list_elem *e)
{
  return list_entry (const_cast<list_elem *> (e), Item, elem);
}

inline bool
KeyLess (const list_elem *a, const list_elem *b, void *)
{
  return ItemOf (a)->key < ItemOf (b)->key;
}

// Checks every link of L in both directions, the sentinels, the queries,
// and that L holds the records with the ids IDS, in order.
inline void
ExpectIds (list *l, const std::vector<int> &ids)
{
  ASSERT_EQ (l->head.prev, nullptr);
  ASSERT_EQ (l->tail.next, nullptr);
  std::vector<int> forward, backward;
  for (list_elem *e = list_begin (l); e != list_end (l); e = list_next (e)) {
    ASSERT_EQ (e->prev->next, e);
    ASSERT_EQ (e->next->prev, e);
    forward.push_back (ItemOf (e)->id);
    ASSERT_LE (forward.size (), ids.size ()) << "runaway forward walk";
  }
  for (list_elem *e = list_rbegin (l); e != list_rend (l); e = list_prev (e)) {
    backward.push_back (ItemOf (e)->id);
    ASSERT_LE (backward.size (), ids.size ()) << "runaway backward walk";
  }
  std::reverse (backward.begin (), backward.end ());
  EXPECT_EQ (forward, ids);
  EXPECT_EQ (backward, ids);
  EXPECT_EQ (list_size (l), ids.size ());
  EXPECT_EQ (list_empty (l), ids.empty ());
  if (!ids.empty ()) {
    EXPECT_EQ (ItemOf (list_front (l))->id, ids.front ());
    EXPECT_EQ (ItemOf (list_back (l))->id, ids.back ());
  }
}

// Records with the given keys, ids 0, 1, ... in order, pushed onto a list.
class Items {
public:
  Items (list *l, const std::vector<int> &keys) : items_ (keys.size ())
  {
    list_init (l);
    for (size_t i = 0; i < keys.size (); i++) {
      items_[i].key = keys[i];
      items_[i].id = static_cast<int> (i);
      list_push_back (l, &items_[i].elem);
    }
  }
  Item &operator[] (size_t i)
  {
    return items_[i];
  }

private:
  std::vector<Item> items_;
};

} // namespace kov_test

#endif
