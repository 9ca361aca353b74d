// Every list operation applied to two lists and to a std::list model of
// each.  The choices come from the caller: a seeded generator in the tests,
// the input bytes in the fuzzer.
#ifndef KOV_LIST_MODEL_H
#define KOV_LIST_MODEL_H

#include <kov/list.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "list_check.h"

namespace kov_test {

class ListModel {
public:
  // RANDOM (n) answers a choice in [0, n).
  explicit ListModel (std::function<size_t (size_t)> random)
      : random_ (std::move (random)), pool_ (64)
  {
    for (size_t i = 0; i < pool_.size (); i++) {
      pool_[i].id = static_cast<int> (i);
      free_.push_back (&pool_[i]);
    }
    list_init (&lists_[0]);
    list_init (&lists_[1]);
  }
  ListModel (const ListModel &) = delete;
  ListModel &operator= (const ListModel &) = delete;

  // Applies one operation, chosen by RANDOM, to one of the lists and its
  // model.  Empty when the answers agreed, else what differed.
  std::string Step ();

  // The operation the last Step applied, and to which list.
  const std::string &LastOperation () const
  {
    return last_;
  }

  // Empty when both lists match their models link by link.
  std::string Check ()
  {
    for (int which = 0; which < 2; which++) {
      std::vector<int> ids;
      for (Item *item : models_[which])
        ids.push_back (item->id);
      std::string mismatch = ListMismatch (&lists_[which], ids);
      if (!mismatch.empty ())
        return "list " + std::to_string (which) + ": " + mismatch;
    }
    return "";
  }

private:
  using Model = std::list<Item *>;

  static bool ModelLess (const Item *a, const Item *b)
  {
    return a->key < b->key;
  }
  // A record in no list, with a fresh key from a small range so that many
  // keys are equal.
  Item *Take ()
  {
    if (free_.empty ())
      return nullptr;
    size_t i = random_ (free_.size ());
    Item *item = free_[i];
    free_.erase (free_.begin () + static_cast<long> (i));
    item->key = static_cast<int> (random_ (8));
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

  // An element's id, or -1 for a sentinel.
  static int IdOf (list_elem *e)
  {
    return e->prev == nullptr || e->next == nullptr ? -1 : ItemOf (e)->id;
  }
  static int IdOf (Model &m, Model::iterator it)
  {
    return it == m.end () ? -1 : (*it)->id;
  }

  std::function<size_t (size_t)> random_;
  std::string last_;
  std::vector<Item> pool_;
  std::vector<Item *> free_;
  list lists_[2];
  Model models_[2];
};

inline std::string
ListModel::Step ()
{
  int which = static_cast<int> (random_ (2));
  int other = 1 - which;
  list *l = &lists_[which];
  Model &m = models_[which];
  size_t n = m.size ();
  static const char *const names[] = {"list_push_front",
                                      "list_push_back",
                                      "list_insert",
                                      "list_remove",
                                      "list_pop_front",
                                      "list_pop_back",
                                      "list_splice",
                                      "list_reverse",
                                      "list_sort",
                                      "list_insert_ordered",
                                      "list_unique",
                                      "list_max and list_min",
                                      "list_front and list_back"};
  size_t op = random_ (13);
  last_ = std::string (names[op]) + " on list " + std::to_string (which) +
          " of " + std::to_string (n);
  switch (op) {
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
      auto [before, it] = At (which, random_ (n + 1));
      list_insert (before, &item->elem);
      m.insert (it, item);
    }
    break;
  case 3:
    if (n > 0) {
      auto [e, it] = At (which, random_ (n));
      list_elem *next = list_remove (e);
      Release (*it);
      it = m.erase (it);
      if (IdOf (next) != IdOf (m, it))
        return "list_remove returned the wrong successor";
    }
    break;
  case 4:
    if (n > 0) {
      if (IdOf (list_pop_front (l)) != m.front ()->id)
        return "list_pop_front returned the wrong element";
      Release (m.front ());
      m.pop_front ();
    }
    break;
  case 5:
    if (n > 0) {
      if (IdOf (list_pop_back (l)) != m.back ()->id)
        return "list_pop_back returned the wrong element";
      Release (m.back ());
      m.pop_back ();
    }
    break;
  case 6: {
    // A range [i, j) of this list, moved before position p of this list
    // (outside the range) or of the other.
    size_t i = random_ (n + 1), j = random_ (n + 1);
    if (i > j)
      std::swap (i, j);
    int to = static_cast<int> (random_ (2));
    size_t p;
    if (to == which) {
      size_t r = random_ (i + (n - j) + 1);
      p = r < i ? r : j + (r - i);
    } else
      p = random_ (models_[to].size () + 1);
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
      m.insert (std::find_if (m.begin (), m.end (),
                              [&] (Item *e) { return ModelLess (item, e); }),
                item);
    }
    break;
  case 10: {
    bool collect = random_ (2) == 0;
    list_unique (l, collect ? &lists_[other] : nullptr, KeyLess, nullptr);
    for (auto it = m.begin (); it != m.end ();) {
      auto next = std::next (it);
      if (next == m.end ())
        break;
      if ((*it)->key != (*next)->key) {
        it = next;
        continue;
      }
      if (collect)
        models_[other].push_back (*next);
      else
        Release (*next);
      m.erase (next);
    }
    break;
  }
  case 11:
    if (IdOf (list_max (l, KeyLess, nullptr)) !=
        IdOf (m, std::max_element (m.begin (), m.end (), ModelLess)))
      return "list_max is not the first maximum";
    if (IdOf (list_min (l, KeyLess, nullptr)) !=
        IdOf (m, std::min_element (m.begin (), m.end (), ModelLess)))
      return "list_min is not the first minimum";
    break;
  case 12:
    if (n > 0 && (IdOf (list_front (l)) != m.front ()->id ||
                  IdOf (list_back (l)) != m.back ()->id))
      return "list_front or list_back is wrong";
    break;
  }
  return "";
}

} // namespace kov_test

#endif
