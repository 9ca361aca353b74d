/* A second plug-in that calls the module's libraries by name: built without
   linking the module, its references to list_* and kov_* are resolved when
   it is loaded, from a module the host loaded with RTLD_GLOBAL.  */
#include <errno.h>
#include <signal.h>
#include <stdbool.h>

#include <kov/kov-sys-utils.h>
#include <kov/list.h>

struct entry {
  int key;
  struct list_elem elem;
};

static bool
entry_less (const struct list_elem *a, const struct list_elem *b, void *aux)
{
  (void)aux;
  return list_entry (a, struct entry, elem)->key <
         list_entry (b, struct entry, elem)->key;
}

/* Sorts three entries, blocks and unblocks SIGUSR2, and reports through
   kov_sys_error; 0 when the libraries answered as they should.  */
__attribute__ ((visibility ("default"))) int
second_plugin_run (void)
{
  struct entry e[3] = {{2, {0}}, {0, {0}}, {1, {0}}};
  struct list l;
  list_init (&l);
  for (int i = 0; i < 3; i++)
    list_push_back (&l, &e[i].elem);
  list_sort (&l, entry_less, NULL);
  int key = 0;
  for (struct list_elem *x = list_begin (&l); x != list_end (&l);
       x = list_next (x))
    if (list_entry (x, struct entry, elem)->key != key++)
      return 1;
  if (kov_signal_block (SIGUSR2) || !kov_signal_unblock (SIGUSR2))
    return 1;
  errno = EAGAIN;
  kov_sys_error ("second plugin: ");
  return 0;
}
