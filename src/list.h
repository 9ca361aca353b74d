/* Intrusive doubly linked lists with head and tail sentinels.

   A record that is to be listed embeds a `struct list_elem`; a `struct list`
   holds two sentinel elements of its own.  The library never allocates and
   owns nothing: elements belong to the caller's records.  An element is in at
   most one list at a time.  Because the sentinels may point at each other, a
   list must not be copied or moved after list_init.

   Every precondition below is checked with assert(), which stays on in every
   build: a breach writes the failed condition, file, line and function to
   standard error and aborts.  Only a caller that breaks the contract can
   trigger one.  No operation returns an error code.

   Example: walking forward, walking backward, and removing while walking
   forward (the element list_remove returns is the next one to visit):
     struct list l;
     struct list_elem x[3], *e;
     list_init (&l);
     for (int i = 0; i < 3; i++)
       list_push_back (&l, &x[i]);
     for (e = list_begin (&l); e != list_end (&l); e = list_next (e))
       assert (e >= x && e < x + 3);
     for (e = list_rbegin (&l); e != list_rend (&l); e = list_prev (e))
       assert (e >= x && e < x + 3);
     for (e = list_begin (&l); e != list_end (&l);)
       e = e == &x[1] ? list_remove (e) : list_next (e);
     assert (list_size (&l) == 2 && list_back (&l) == &x[2]);

   No locking: a caller sharing a list between threads serialises access.  */

#ifndef KOV_LIST_H
#define KOV_LIST_H

#include <stdbool.h>
#include <stddef.h>

#ifndef KOV_API
#define KOV_API __attribute__ ((visibility ("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The link embedded in every listed record.  In an initialised list, the head
   sentinel has a null `prev`, the tail sentinel a null `next`, and every
   element between them (an interior element) has both links non-null.  */
typedef struct list_elem {
  struct list_elem *prev;
  struct list_elem *next;
} list_elem;

/* A list: `head.next` is the first element (or &tail when empty) and
   `tail.prev` the last (or &head).  */
typedef struct list {
  struct list_elem head;
  struct list_elem tail;
} list;

/* Comparator of the ordered operations: true when the record of `a` orders
   strictly before the record of `b`.  `aux` is passed through unchanged from
   the caller of the ordered operation.  */
typedef bool list_less_func (const struct list_elem *a,
                             const struct list_elem *b, void *aux);

/* list_entry (ELEM, TYPE, MEMBER): the record of type TYPE whose list_elem
   member MEMBER is at address ELEM (the containing-record idiom).

   Example: the record of the list's first element:
     struct job {
       int id;
       struct list_elem elem;
     } first = {7, {NULL, NULL}};
     struct list jobs;
     list_init (&jobs);
     list_push_back (&jobs, &first.elem);
     struct job *j = list_entry (list_front (&jobs), struct job, elem);
     assert (j == &first && j->id == 7);

   ELEM is evaluated once; it must really be the MEMBER of a TYPE, never a
   sentinel such as list_end's result.  */
#define list_entry(ELEM, TYPE, MEMBER)                                         \
  ((TYPE *)(void *)((char *)(ELEM)-offsetof (TYPE, MEMBER)))

/* Initialises LIST as empty.  Requires LIST non-null.  O(1).  */
KOV_API void list_init (struct list *list);

/* Traversal.  All O(1).
   list_begin: the first element, or the tail when empty.  LIST non-null.
   list_next: ELEM's successor; from the head this is the first element (or
     the tail).  Requires `is_head (elem) || is_interior (elem)`: it aborts on
     the tail.
   list_end: the tail sentinel.  LIST non-null.
   list_rbegin: the last element, or the head when empty.  LIST non-null.
   list_prev: ELEM's predecessor; from the first element this is the head.
     Requires `is_interior (elem) || is_tail (elem)`: it aborts on the head.
   list_rend: the head sentinel.  LIST non-null.
   list_head, list_tail: the head and tail sentinels.  LIST non-null.  */
KOV_API struct list_elem *list_begin (struct list *list);
KOV_API struct list_elem *list_next (struct list_elem *elem);
KOV_API struct list_elem *list_end (struct list *list);
KOV_API struct list_elem *list_rbegin (struct list *list);
KOV_API struct list_elem *list_prev (struct list_elem *elem);
KOV_API struct list_elem *list_rend (struct list *list);
KOV_API struct list_elem *list_head (struct list *list);
KOV_API struct list_elem *list_tail (struct list *list);

/* Links ELEM immediately before BEFORE, which is an interior element or a
   tail: `is_interior (before) || is_tail (before)`, then ELEM non-null.  ELEM
   must not be in a list.  O(1).  */
KOV_API void list_insert (struct list_elem *before, struct list_elem *elem);

/* list_insert (list_begin (LIST), ELEM) and list_insert (list_end (LIST),
   ELEM), with the checks of both.  O(1).  */
KOV_API void list_push_front (struct list *list, struct list_elem *elem);
KOV_API void list_push_back (struct list *list, struct list_elem *elem);

/* Unlinks ELEM, which must be interior (`is_interior (elem)`), and returns the
   element that followed it (possibly the tail).  ELEM's own links are left
   as they were: it may be inserted into any list again, but until then it is
   no valid argument to list_next, list_prev or list_remove.  O(1).  */
KOV_API struct list_elem *list_remove (struct list_elem *elem);

/* Remove and return the first or last element.  Require `!list_empty (list)`.
   O(1).  */
KOV_API struct list_elem *list_pop_front (struct list *list);
KOV_API struct list_elem *list_pop_back (struct list *list);

/* The first or last element.  Require `!list_empty (list)`.  O(1).  */
KOV_API struct list_elem *list_front (struct list *list);
KOV_API struct list_elem *list_back (struct list *list);

/* Number of elements, counted by walking the list: O(n).  */
KOV_API size_t list_size (struct list *list);

/* True when LIST has no elements.  O(1).  */
KOV_API bool list_empty (struct list *list);

/* Moves the elements from FIRST up to but not including LAST out of whatever
   list holds them and inserts them, in their order, immediately before
   BEFORE, in the same list or another.  Requires `is_interior (before) ||
   is_tail (before)`; unless the range is empty (FIRST == LAST, which changes
   nothing), also `is_interior (first)` and, for the range's final element
   (the one before LAST), `is_interior (last)`.  FIRST must precede LAST in
   one list and BEFORE must lie outside the range; neither is checked.
   Relinks only: O(1) whatever the range's length.

   Example: move every element of B to the end of A, leaving B empty:
     struct list a, b;
     struct list_elem x, y, z;
     list_init (&a);
     list_init (&b);
     list_push_back (&a, &x);
     list_push_back (&b, &y);
     list_push_back (&b, &z);
     list_splice (list_end (&a), list_begin (&b), list_end (&b));
     assert (list_size (&a) == 3 && list_back (&a) == &z && list_empty (&b));
*/
KOV_API void list_splice (struct list_elem *before, struct list_elem *first,
                          struct list_elem *last);

/* Reverses the order of LIST's elements by swapping each element's links.
   LIST non-null.  O(n).  */
KOV_API void list_reverse (struct list *list);

/* Sorts LIST into nondescending order by LESS, which must be a strict weak
   order; AUX is handed unchanged to every call of LESS.  Stable: elements
   that compare equal keep their relative order.  Requires LIST and LESS
   non-null, checked before anything is compared.

   A natural merge sort: each pass finds the list's ascending runs and merges
   neighbouring runs pairwise in place, until a pass counts one run.  No
   allocation, no recursion, constant extra space: elements are relinked, never
   copied.  O(n log n) comparisons; an already sorted list takes one pass of
   n - 1 comparisons and moves nothing.  Each merge first checks that both its
   runs are sorted and the sort ends by checking the whole list, with one
   further comparison per element checked.  A LESS that is not a strict weak
   order (`<=`, say) makes such a check abort, e.g. on
   `is_sorted (list_begin (list), list_end (list), less, aux)`, or leaves an
   order that passes the checks; the sort always ends, since a pass that
   counts no fewer runs than the one before ends the passes.  */
KOV_API void list_sort (struct list *list, list_less_func *less, void *aux);

/* Inserts ELEM into LIST, which is sorted by LESS, keeping it sorted: ELEM
   goes after every element not greater than it, so among equal elements the
   newest comes last.  Requires LIST, ELEM and LESS non-null.  O(n).  */
KOV_API void list_insert_ordered (struct list *list, struct list_elem *elem,
                                  list_less_func *less, void *aux);

/* Removes from LIST every element equal to its predecessor (neither orders
   before the other by LESS), so on a sorted list each run of equal elements
   shrinks to its first element.  The removed elements are appended to
   DUPLICATES in the order met when DUPLICATES is not null; otherwise they
   are only unlinked and left to their owner.  Requires LIST and LESS
   non-null, and DUPLICATES other than LIST (the walk would never end):
   each is checked by an assertion.  An empty list calls no comparator.
   O(n).  */
KOV_API void list_unique (struct list *list, struct list *duplicates,
                          list_less_func *less, void *aux);

/* The first element of LIST with the largest (list_max) or smallest
   (list_min) value by LESS, or list_end (LIST) when LIST is empty.  A list of
   one element calls no comparator.  O(n).  */
KOV_API struct list_elem *list_max (struct list *list, list_less_func *less,
                                    void *aux);
KOV_API struct list_elem *list_min (struct list *list, list_less_func *less,
                                    void *aux);

#ifdef __cplusplus
}
#endif

#endif /* KOV_LIST_H */
