// Records and checks shared by the list tests.
#ifndef KOV_LIST_TEST_SUPPORT_H
#define KOV_LIST_TEST_SUPPORT_H

#include "list.h"

#include <vector>

#include "list_check.h"

#include <gtest/gtest.h>

namespace kov_test {

// Checks every link of L in both directions, the sentinels, the queries,
// and that L holds the records with the ids IDS, in order.
inline void
ExpectIds (list *l, const std::vector<int> &ids)
{
  EXPECT_EQ (ListMismatch (l, ids), "");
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
