#include "list.h"

// The checks are part of the library as built, whatever the build type.
#undef NDEBUG
#include <assert.h>
#include <stdint.h>

// Position classes, decided from an element's two links alone: the sentinels
// are recognised by their one null link.

static inline bool
is_head (const list_elem *elem)
{
  return elem != NULL && elem->prev == NULL && elem->next != NULL;
}

static inline bool
is_interior (const list_elem *elem)
{
  return elem != NULL && elem->prev != NULL && elem->next != NULL;
}

static inline bool
is_tail (const list_elem *elem)
{
  return elem != NULL && elem->prev != NULL && elem->next == NULL;
}

void
list_init (list *list)
{
  assert (list != NULL);
  list->head.prev = NULL;
  list->head.next = &list->tail;
  list->tail.prev = &list->head;
  list->tail.next = NULL;
}

list_elem *
list_begin (list *list)
{
  assert (list != NULL);
  return list->head.next;
}

list_elem *
list_next (list_elem *elem)
{
  assert (is_head (elem) || is_interior (elem));
  return elem->next;
}

list_elem *
list_end (list *list)
{
  assert (list != NULL);
  return &list->tail;
}

list_elem *
list_rbegin (list *list)
{
  assert (list != NULL);
  return list->tail.prev;
}

list_elem *
list_prev (list_elem *elem)
{
  assert (is_interior (elem) || is_tail (elem));
  return elem->prev;
}

list_elem *
list_rend (list *list)
{
  assert (list != NULL);
  return &list->head;
}

list_elem *
list_head (list *list)
{
  assert (list != NULL);
  return &list->head;
}

list_elem *
list_tail (list *list)
{
  assert (list != NULL);
  return &list->tail;
}

void
list_insert (list_elem *before, list_elem *elem)
{
  assert (is_interior (before) || is_tail (before));
  assert (elem != NULL);
  elem->prev = before->prev;
  elem->next = before;
  before->prev->next = elem;
  before->prev = elem;
}

void
list_push_front (list *list, list_elem *elem)
{
  list_insert (list_begin (list), elem);
}

void
list_push_back (list *list, list_elem *elem)
{
  list_insert (list_end (list), elem);
}

list_elem *
list_remove (list_elem *elem)
{
  assert (is_interior (elem));
  elem->prev->next = elem->next;
  elem->next->prev = elem->prev;
  return elem->next;
}

list_elem *
list_pop_front (list *list)
{
  list_elem *front = list_front (list);
  list_remove (front);
  return front;
}

list_elem *
list_pop_back (list *list)
{
  list_elem *back = list_back (list);
  list_remove (back);
  return back;
}

list_elem *
list_front (list *list)
{
  assert (!list_empty (list));
  return list->head.next;
}

list_elem *
list_back (list *list)
{
  assert (!list_empty (list));
  return list->tail.prev;
}

size_t
list_size (list *list)
{
  size_t count = 0;
  for (list_elem *e = list_begin (list); e != list_end (list);
       e = list_next (e))
    count++;
  return count;
}

bool
list_empty (list *list)
{
  return list_begin (list) == list_end (list);
}

static inline void
swap (list_elem **a, list_elem **b)
{
  list_elem *t = *a;
  *a = *b;
  *b = t;
}

void
list_splice (list_elem *before, list_elem *first, list_elem *last)
{
  assert (is_interior (before) || is_tail (before));
  if (first == last)
    return;
  last = list_prev (last);

  assert (is_interior (first));
  assert (is_interior (last));

  // Cut [first, last] out of its list...
  first->prev->next = last->next;
  last->next->prev = first->prev;

  // ...and link it in before BEFORE.
  first->prev = before->prev;
  last->next = before;
  before->prev->next = first;
  before->prev = last;
}

void
list_reverse (list *list)
{
  if (list_empty (list))
    return;
  // After the swap, e->prev is the element that used to follow.
  for (list_elem *e = list_begin (list); e != list_end (list); e = e->prev)
    swap (&e->prev, &e->next);
  swap (&list->head.next, &list->tail.prev);
  // The new first element still points back at the tail and the new last
  // forward at the head.
  swap (&list->head.next->prev, &list->tail.prev->next);
}

namespace {
// A comparator and its argument, as the sort's steps pass them on.
struct comparator {
  list_less_func *less;
  void *aux;
};
} // namespace

// check_as (CONDITION, TEXT) is assert (TEXT) where TEXT names the
// comparator by the parameters the sort was called with, LESS and AUX, and
// CONDITION reaches them through a comparator C: the same check, reported in
// the same words from the same function, out of line and cold.
[[gnu::cold, gnu::noreturn, gnu::noinline]] static void
check_failed (const char *text, unsigned line, const char *function)
{
  __assert_fail (text, __FILE__, line, function);
}
#define check_as(condition, text)                                              \
  (__builtin_expect (!!(condition), 1)                                         \
       ? (void)0                                                               \
       : check_failed (text, __LINE__, __ASSERT_FUNCTION))

// True when [a, b) is in nondescending order.
static bool
is_sorted (list_elem *a, list_elem *b, const comparator *c)
{
  if (a != b)
    while ((a = list_next (a)) != b)
      if (c->less (a, list_prev (a), c->aux))
        return false;
  return true;
}

// The element just after the nondescending run that starts at A, never past
// B.  Equal neighbours do not end a run.
static list_elem *
find_end_of_run (list_elem *a, list_elem *b, const comparator *c)
{
  assert (a != NULL);
  assert (b != NULL);
  check_as (c->less != NULL, "less != NULL");
  assert (a != b);
  do
    a = list_next (a);
  while (a != b && !c->less (a, list_prev (a), c->aux));
  return a;
}

// Merges the sorted [a0, a1b0) with the sorted [a1b0, b1) in place.
static void
inplace_merge (list_elem *a0, list_elem *a1b0, list_elem *b1,
               const comparator *c)
{
  assert (a0 != NULL);
  assert (a1b0 != NULL);
  assert (b1 != NULL);
  check_as (c->less != NULL, "less != NULL");
  check_as (is_sorted (a0, a1b0, c), "is_sorted (a0, a1b0, less, aux)");
  check_as (is_sorted (a1b0, b1, c), "is_sorted (a1b0, b1, less, aux)");

  while (a0 != a1b0 && a1b0 != b1)
    // Only a strictly smaller element of the second run moves ahead of one
    // of the first: equal elements keep their order, which makes the sort
    // stable.
    if (!c->less (a1b0, a0, c->aux))
      a0 = list_next (a0);
    else {
      a1b0 = list_next (a1b0);
      list_splice (a0, list_prev (a1b0), a1b0);
    }
}

// Flattened: the walks, the merges and their checks are inlined into one
// loop, so that the comparator calls are all the sort calls.
[[gnu::flatten]] void
list_sort (list *list, list_less_func *less, void *aux)
{
  assert (list != NULL);
  assert (less != NULL);

  // With a strict weak order every pass but the last counts fewer output
  // runs than the one before, since the runs it found are the merged pairs
  // of the pass before.  A pass that counts no fewer can only come from a
  // comparator that is no such order: the passes end there, and the final
  // check reports it instead of the sort looping for ever.
  struct {
    size_t output, previous;
  } runs = {SIZE_MAX, 0};
  comparator c = {less, aux};
  // The comparator and the counts live in memory, where each call of LESS
  // finds them with a load (the compiler must assume that LESS changes
  // them): the registers that survive a call are left to the walks'
  // pointers, which would otherwise be stored and reloaded around every
  // comparison, on the chain of loads that each step of a walk waits for.
  // Measured without it: 1.05 to 1.07 the time on 10^3 random elements, the
  // same on sorted ones.
  asm volatile("" : : "r"(&c), "r"(&runs) : "memory");
  do {
    runs.previous = runs.output;
    runs.output = 0;
    list_elem *a0 = list_begin (list);
    while (a0 != list_end (list)) {
      runs.output++;
      list_elem *a1b0 = find_end_of_run (a0, list_end (list), &c);
      if (a1b0 == list_end (list))
        break; // the last run had no partner
      list_elem *b1 = find_end_of_run (a1b0, list_end (list), &c);
      inplace_merge (a0, a1b0, b1, &c);
      a0 = b1;
    }
  } while (runs.output > 1 && runs.output < runs.previous);

  check_as (is_sorted (list_begin (list), list_end (list), &c),
            "is_sorted (list_begin (list), list_end (list), less, aux)");
}

void
list_insert_ordered (list *list, list_elem *elem, list_less_func *less,
                     void *aux)
{
  assert (list != NULL);
  assert (elem != NULL);
  assert (less != NULL);
  list_elem *e = list_begin (list);
  while (e != list_end (list) && !less (elem, e, aux))
    e = list_next (e);
  list_insert (e, elem);
}

void
list_unique (list *list, struct list *duplicates, list_less_func *less,
             void *aux)
{
  assert (list != NULL);
  assert (less != NULL);
  // Moved to the end of the list it walks, each duplicate would meet its
  // original again, and the walk would never end.
  assert (duplicates != list);
  if (list_empty (list))
    return;

  list_elem *elem = list_begin (list);
  list_elem *next;
  while ((next = list_next (elem)) != list_end (list))
    if (!less (elem, next, aux) && !less (next, elem, aux)) {
      // Equal: drop NEXT; ELEM stays to meet its new neighbour.
      list_remove (next);
      if (duplicates != NULL)
        list_push_back (duplicates, next);
    } else
      elem = next;
}

list_elem *
list_max (list *list, list_less_func *less, void *aux)
{
  list_elem *max = list_begin (list);
  if (max != list_end (list))
    for (list_elem *e = list_next (max); e != list_end (list);
         e = list_next (e))
      if (less (max, e, aux))
        max = e;
  return max;
}

list_elem *
list_min (list *list, list_less_func *less, void *aux)
{
  list_elem *min = list_begin (list);
  if (min != list_end (list))
    for (list_elem *e = list_next (min); e != list_end (list);
         e = list_next (e))
      if (less (e, min, aux))
        min = e;
  return min;
}
