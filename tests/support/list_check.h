// Listed records and a full check of a list's links, free of any test
// framework so that the fuzzers share them with the tests.
#ifndef KOV_LIST_CHECK_H
#define KOV_LIST_CHECK_H

#include <kov/list.h>

#include <algorithm>
#include <string>
#include <vector>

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

inline std::string
Show (const std::vector<int> &ids)
{
  std::string s = "{";
  for (int id : ids)
    s += (s.size () > 1 ? ", " : "") + std::to_string (id);
  return s + "}";
}

// Checks the sentinels, every link of L in both directions, the queries, and
// that L holds the records with the ids IDS, in order.  Empty when all is
// well, else what is wrong.
inline std::string
ListMismatch (list *l, const std::vector<int> &ids)
{
  if (l->head.prev != nullptr || l->tail.next != nullptr)
    return "a sentinel lost its null link";
  std::vector<int> forward, backward;
  for (list_elem *e = list_begin (l); e != list_end (l); e = list_next (e)) {
    if (e->prev->next != e || e->next->prev != e)
      return "broken links around element " + std::to_string (forward.size ());
    forward.push_back (ItemOf (e)->id);
    if (forward.size () > ids.size ())
      return "runaway forward walk";
  }
  for (list_elem *e = list_rbegin (l); e != list_rend (l); e = list_prev (e)) {
    backward.push_back (ItemOf (e)->id);
    if (backward.size () > ids.size ())
      return "runaway backward walk";
  }
  std::reverse (backward.begin (), backward.end ());
  if (forward != ids)
    return "forward walk " + Show (forward) + ", expected " + Show (ids);
  if (backward != ids)
    return "backward walk " + Show (backward) + ", expected " + Show (ids);
  if (list_size (l) != ids.size () || list_empty (l) != ids.empty ())
    return "list_size or list_empty disagrees with the walk";
  if (!ids.empty () && (ItemOf (list_front (l))->id != ids.front () ||
                        ItemOf (list_back (l))->id != ids.back ()))
    return "list_front or list_back disagrees with the walk";
  return "";
}

} // namespace kov_test

#endif
