/* Fuzzes the example shell's reader (words.c): the input's first byte
   picks the locale (C, C.UTF-8 or zh_TW in BIG5, whose trail bytes include
   the backslash), the rest is typed input, read a line at a time as the
   shell reads it (NUL bytes dropped, each line with its newline), split
   into commands, words and redirections, and nothing is run.  Checks:
   split answers 1, 0 or -1; a line of commands has every command's
   vector terminated after its words, every redirection a descriptor of
   0, 1 or 2 and its words; unquoting never lengthens a word; a word as a
   message shows it holds no control character; and the sanitizers see
   every block freed.  */
#define _POSIX_C_SOURCE 200809L
#include "shell.h"

#include <stddef.h>
#include <stdint.h>

static const char *const locales[] = {"C", "C.UTF-8", "zh_TW"};

int LLVMFuzzerInitialize (int *argc, char ***argv);
int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size);

int
LLVMFuzzerInitialize (int *argc, char ***argv)
{
  (void)argc;
  (void)argv;
  /* The syntax errors' reports go nowhere: the stream only, so that the
     sanitizers' reports, written to descriptor 2, still show.  */
  FILE *null = fopen ("/dev/null", "w");
  if (null != NULL)
    stderr = null;
  return 0;
}

static void
check (bool ok, const char *what)
{
  if (!ok) {
    fprintf (stdout, "shell_reader_fuzzer: %s\n", what);
    fflush (stdout);
    abort ();
  }
}

static void
check_shown (const char *text)
{
  char *s = shown (text);
  for (const char *p = s; *p != '\0'; p++)
    check ((unsigned char)*p >= 0x20 && *p != 0x7f,
           "a control character in a message");
  free (s);
}

static void
check_unquoted (const char *word)
{
  char *copy = strdup (word);
  check (copy != NULL, "out of memory");
  unquote (copy);
  check (strlen (copy) <= strlen (word), "unquoting lengthened a word");
  check_shown (copy);
  free (copy);
}

static void
read_as_typed (const char *text)
{
  struct line l;
  int got = split (text, &l);
  check (got == 1 || got == 0 || got == -1, "split answered another value");
  if (got != 1) {
    check (l.n == 0 && l.cmds == NULL, "a line not split left commands");
    return;
  }
  check (l.n >= 1, "a line of commands without commands");
  for (size_t i = 0; i < l.n; i++) {
    const struct command *c = &l.cmds[i];
    check (c->record.argv != NULL && c->argc >= 1, "a command without words");
    for (size_t k = 0; k < c->argc; k++) {
      check (c->record.argv[k] != NULL, "a word missing");
      check_unquoted (c->record.argv[k]);
    }
    check (c->record.argv[c->argc] == NULL, "the vector is not terminated");
    for (size_t k = 0; k < c->nredirs; k++) {
      const struct redirection *r = &c->redirs[k];
      check (r->fd >= 0 && r->fd <= 2, "a redirection of another descriptor");
      check (r->word != NULL, "a redirection without its word");
      check (!r->append || r->fd != 0, "an appending input redirection");
      check_unquoted (r->word);
    }
  }
  free_line (&l);
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  if (size == 0)
    return 0;
  if (setlocale (LC_ALL, locales[data[0] % 3]) == NULL)
    setlocale (LC_ALL, "C");
  struct buffer line = {NULL, 0, 0};
  for (size_t i = 1; i < size; i++) {
    if (data[i] != '\0')
      put (&line, (char)data[i]);
    if (data[i] == '\n' || i == size - 1) {
      if (line.len > 0)
        read_as_typed (line.text);
      line.len = 0;
    }
  }
  free (line.text);
  return 0;
}
