#include "list.h"

// The checks are part of the library as built, whatever the build type.
#undef NDEBUG
#include <assert.h>

// Position classes, decided from an element's two links alone: the sentinels
// are recognised by their one null link.

static inline bool is_head (const list_elem *elem)
{
  return elem != NULL && elem->prev == NULL && elem->next != NULL;
}

static inline bool is_interior (const list_elem *elem)
{
  return elem != NULL && elem->prev != NULL && elem->next != NULL;
}

static inline bool is_tail (const list_elem *elem)
{
  return elem != NULL && elem->prev != NULL && elem->next == NULL;
}

void list_init (list *list)
{
  assert (list != NULL);
  list->head.prev = NULL;
  list->head.next = &list->tail;
  list->tail.prev = &list->head;
  list->tail.next = NULL;
}

list_elem *list_begin (list *list)
{
  assert (list != NULL);
  return list->head.next;
}

list_elem *list_next (list_elem *elem)
{
  assert (is_head (elem) || is_interior (elem));
  return elem->next;
}

list_elem *list_end (list *list)
{
  assert (list != NULL);
  return &list->tail;
}

list_elem *list_rbegin (list *list)
{
  assert (list != NULL);
  return list->tail.prev;
}

list_elem *list_prev (list_elem *elem)
{
  assert (is_interior (elem) || is_tail (elem));
  return elem->prev;
}

list_elem *list_rend (list *list)
{
  assert (list != NULL);
  return &list->head;
}

list_elem *list_head (list *list)
{
  assert (list != NULL);
  return &list->head;
}

list_elem *list_tail (list *list)
{
  assert (list != NULL);
  return &list->tail;
}

void list_insert (list_elem *before, list_elem *elem)
{
  assert (is_interior (before) || is_tail (before));
  assert (elem != NULL);
  elem->prev = before->prev;
  elem->next = before;
  before->prev->next = elem;
  before->prev = elem;
}

void list_push_front (list *list, list_elem *elem)
{
  list_insert (list_begin (list), elem);
}

void list_push_back (list *list, list_elem *elem)
{
  list_insert (list_end (list), elem);
}

list_elem *list_remove (list_elem *elem)
{
  assert (is_interior (elem));
  elem->prev->next = elem->next;
  elem->next->prev = elem->prev;
  return elem->next;
}

list_elem *list_pop_front (list *list)
{
  list_elem *front = list_front (list);
  list_remove (front);
  return front;
}

list_elem *list_pop_back (list *list)
{
  list_elem *back = list_back (list);
  list_remove (back);
  return back;
}

list_elem *list_front (list *list)
{
  assert (!list_empty (list));
  return list->head.next;
}

list_elem *list_back (list *list)
{
  assert (!list_empty (list));
  return list->tail.prev;
}

size_t list_size (list *list)
{
  size_t count = 0;
  for (list_elem *e = list_begin (list); e != list_end (list);
       e = list_next (e))
    count++;
  return count;
}

bool list_empty (list *list)
{
  return list_begin (list) == list_end (list);
}
