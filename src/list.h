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

   Walking forward:
     for (e = list_begin (l); e != list_end (l); e = list_next (e)) ...
   Walking backward:
     for (e = list_rbegin (l); e != list_rend (l); e = list_prev (e)) ...
   Removing while walking forward: the element list_remove returns is the next
   one to visit.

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

   Example:
     struct job { int id; struct list_elem elem; };
     struct job *j = list_entry (list_front (&jobs), struct job, elem);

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

#ifdef __cplusplus
}
#endif

#endif /* KOV_LIST_H */
