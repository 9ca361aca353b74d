// Records and checks shared by the list tests.
#ifndef KOV_LIST_TEST_SUPPORT_H
#define KOV_LIST_TEST_SUPPORT_H

#include <kov/list.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "list_check.h"

#include <gtest/gtest.h>

namespace kov_test {

// Whether L holds the records with the ids IDS, in order, with every link
// right in both directions, the sentinels and the queries: for
// EXPECT_TRUE, so that a failure names the caller's line.
inline testing::AssertionResult
HasIds (list *l, const std::vector<int> &ids)
{
  std::string mismatch = ListMismatch (l, ids);
  if (mismatch.empty ())
    return testing::AssertionSuccess ();
  return testing::AssertionFailure () << mismatch;
}

// Records with the given keys, ids 0, 1, ... in order, pushed onto a list.
// Each record sits between two guard words, so that a stray write next to
// it shows.
class Items {
public:
  Items (list *l, const std::vector<int> &keys) : slots_ (keys.size ())
  {
    list_init (l);
    for (size_t i = 0; i < keys.size (); i++) {
      slots_[i].item.key = keys[i];
      slots_[i].item.id = static_cast<int> (i);
      list_push_back (l, &slots_[i].item.elem);
    }
  }
  Item &operator[] (size_t i)
  {
    return slots_[i].item;
  }
  // True when E is the link of one of these records: never a sentinel, nor
  // anything else.
  bool Holds (const list_elem *e) const
  {
    if (slots_.empty ())
      return false;
    uintptr_t first = reinterpret_cast<uintptr_t> (&slots_[0].item.elem);
    uintptr_t at = reinterpret_cast<uintptr_t> (e);
    return at >= first && (at - first) % sizeof (Slot) == 0 &&
           (at - first) / sizeof (Slot) < slots_.size ();
  }
  // Whether every guard word is as it was.
  testing::AssertionResult Intact () const
  {
    for (size_t i = 0; i < slots_.size (); i++)
      if (slots_[i].before != kGuard || slots_[i].after != kGuard)
        return testing::AssertionFailure ()
               << "a guard word of record " << i << " was overwritten";
    return testing::AssertionSuccess ();
  }

private:
  static constexpr uint64_t kGuard = 0x6b6f762d67756172; // "kov-guar"
  struct Slot {
    uint64_t before = kGuard;
    Item item{};
    uint64_t after = kGuard;
  };
  std::vector<Slot> slots_;
};

} // namespace kov_test

#endif
