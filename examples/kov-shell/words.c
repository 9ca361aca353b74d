/* kov-shell's words: splitting a line into commands and words, with the
   quoting the hook needs, and redirections.  */
#define _POSIX_C_SOURCE 200809L
#include "shell.h"

void *
grow (void *block, size_t count, size_t size)
{
  if (size != 0 && count > SIZE_MAX / size)
    errno = ENOMEM;
  else if ((block = realloc (block, count * size)) != NULL)
    return block;
  kov_sys_error ("kov-shell: ");
  exit (1);
}

/* BLOCK, an array of *SIZE elements of ELEM bytes, grown by doubling to
   hold at least NEEDED, with *SIZE updated.  */
static void *
reserve (void *block, size_t *size, size_t needed, size_t elem)
{
  if (needed <= *size)
    return block;
  size_t n = *size != 0 ? *size : 8;
  while (n < needed)
    n = n <= SIZE_MAX / 2 ? 2 * n : needed;
  *size = n;
  return grow (block, n, elem);
}

void
put (struct buffer *b, char c)
{
  b->text = reserve (b->text, &b->size, b->len + 2, 1);
  b->text[b->len++] = c;
  b->text[b->len] = '\0';
}

/* The length in bytes of the character that starts at P, as the locale
   reads it; a byte that starts no valid character is a character of its
   own.  A byte below 0x80 is a character alone in every locale the C
   library offers.  */
static size_t
char_length (const char *p)
{
  if ((unsigned char)*p < 0x80 || MB_CUR_MAX == 1)
    return 1;
  mbstate_t state;
  memset (&state, 0, sizeof state);
  size_t n = mbrtowc (NULL, p, strnlen (p, MB_CUR_MAX), &state);
  return n == (size_t)-1 || n == (size_t)-2 || n == 0 ? 1 : n;
}

/* Puts the character at P, which was typed inside quotes or after a
   backslash, and returns its length: any character but a slash gets one
   backslash before it, so that glob reads it as itself, in a bracket
   expression too.  */
static size_t
put_quoted (struct buffer *b, const char *p)
{
  size_t n = char_length (p);
  if (*p != '/')
    put (b, '\\');
  for (size_t i = 0; i < n; i++)
    put (b, p[i]);
  return n;
}

/* Puts the control character C (a C0 control, DEL, or a C1 control as a
   value from 0x80 to 0x9f) in caret notation: ^[ for ESC, ^? for DEL,
   M-^[ for the C1 CSI, as cat -v shows them.  */
static void
put_caret (struct buffer *b, unsigned c)
{
  if (c >= 0x80) {
    put (b, 'M');
    put (b, '-');
    c -= 0x80;
  }
  put (b, '^');
  put (b, (char)(c ^ 0x40));
}

/* TEXT as a message shows it, in a new block: control characters in caret
   notation (the up arrow's ESC [ A as ^[[A, U+009B as M-^[), so that
   nothing typed reaches the terminal raw.  A C1 control is a character
   from U+0080 to U+009F in a multibyte locale, or a byte from 0x80 to 0x9f
   that starts no character (in a single-byte locale, every such byte).  */
char *
shown (const char *text)
{
  struct buffer b = {NULL, 0, 0};
  put (&b, '\0');
  b.len = 0;
  mbstate_t state;
  memset (&state, 0, sizeof state);
  for (const char *p = text; *p;) {
    unsigned char c = (unsigned char)*p;
    size_t n = 1;
    wchar_t wc = c;
    if (c >= 0x80 && MB_CUR_MAX > 1) {
      n = mbrtowc (&wc, p, strnlen (p, MB_CUR_MAX), &state);
      if (n == (size_t)-1 || n == (size_t)-2 || n == 0) {
        memset (&state, 0, sizeof state);
        n = 1, wc = c;
      }
    }
    if (wc < 0x20 || wc == 0x7f || (wc >= 0x80 && wc <= 0x9f))
      put_caret (&b, (unsigned)wc);
    else
      for (size_t i = 0; i < n; i++)
        put (&b, p[i]);
    p += n;
  }
  return b.text;
}

/* Removes the quoting put_quoted added, in place: a backslash and the
   character after it become the character.  */
void
unquote (char *word)
{
  char *to = word;
  for (char *from = word; *from != '\0';) {
    if (*from == '\\' && from[1] != '\0')
      from++;
    for (size_t n = char_length (from); n > 0; n--)
      *to++ = *from++;
  }
  *to = '\0';
}

void
free_line (struct line *l)
{
  for (size_t i = 0; i < l->n; i++) {
    struct command *c = &l->cmds[i];
    for (char **w = c->record.argv; w != NULL && *w != NULL; w++)
      free (*w);
    free (c->record.argv);
    free (c->given);
    for (size_t k = 0; k < c->nredirs; k++) {
      struct redirection *r = &c->redirs[k];
      char **argv = r->file.argv;
      if (argv == NULL)
        free (r->word); /* not yet handed to the hook */
      for (char **w = argv; w != NULL && *w != NULL; w++)
        free (*w);
      free (argv);
      free (r->typed);
    }
    free (c->redirs);
  }
  free (l->cmds);
  memset (l, 0, sizeof *l);
}

static void
add_word (struct command *c, char *word)
{
  c->record.argv =
      reserve (c->record.argv, &c->size, c->argc + 2, sizeof (char *));
  c->record.argv[c->argc++] = word;
  c->record.argv[c->argc] = NULL;
}

static struct redirection *
add_redirection (struct command *c)
{
  c->redirs =
      reserve (c->redirs, &c->redirs_size, c->nredirs + 1, sizeof *c->redirs);
  struct redirection *r = &c->redirs[c->nredirs++];
  memset (r, 0, sizeof *r);
  return r;
}

static struct command *
add_command (struct line *l)
{
  l->cmds = reserve (l->cmds, &l->size, l->n + 1, sizeof *l->cmds);
  struct command *c = &l->cmds[l->n++];
  memset (c, 0, sizeof *c);
  return c;
}

int
split (const char *line, struct line *l)
{
  const char *error = NULL;
  struct buffer b = {NULL, 0, 0};
  bool in_word = false, quoted = false;
  /* The redirection whose file the next word names.  */
  struct redirection *pending = NULL;
  memset (l, 0, sizeof *l);
  struct command *c = add_command (l);
  for (const char *p = line;;) {
    char ch = *p;
    if (ch == '\0' || ch == '\n' || ch == ' ' || ch == '\t' || ch == '|' ||
        ch == '&' || ch == '<' || ch == '>') {
      /* 2> : an unquoted 2 right before the > names standard error.  */
      bool to_stderr =
          ch == '>' && in_word && !quoted && b.len == 1 && b.text[0] == '2';
      if (to_stderr) {
        free (b.text);
        b.text = NULL;
        b.len = b.size = 0;
        in_word = false;
      }
      if (in_word) {
        char *word = b.text != NULL ? b.text : grow (NULL, 1, 1);
        if (b.text == NULL)
          *word = '\0';
        if (pending != NULL) {
          pending->word = word;
          pending = NULL;
        } else
          add_word (c, word);
        b.text = NULL;
        b.len = b.size = 0;
        in_word = false;
        quoted = false;
      }
      p++;
      if (ch == '<' || ch == '>') {
        if (pending != NULL || l->background) {
          error = pending != NULL ? "redirection without a file"
                                  : "'&' not at the end";
          goto syntax;
        }
        pending = add_redirection (c);
        pending->fd = ch == '<' ? 0 : to_stderr ? 2 : 1;
        pending->append = ch == '>' && *p == '>';
        if (pending->append)
          p++;
        continue;
      }
      if (pending != NULL && ch != ' ' && ch != '\t') {
        error = "redirection without a file";
        goto syntax;
      }
      if (l->background && (ch == '|' || ch == '&')) {
        error = "'&' not at the end";
        goto syntax;
      }
      if (ch == '|') {
        if (c->argc == 0) {
          error = "empty command in pipeline";
          goto syntax;
        }
        c = add_command (l);
      } else if (ch == '&')
        l->background = true;
      else if (ch == '\0' || ch == '\n')
        break;
      continue;
    }
    if (ch == '#' && !in_word) {
      /* A comment, to the end of the line.  */
      p += strcspn (p, "\n");
      continue;
    }
    if (l->background) {
      error = "'&' not at the end";
      goto syntax;
    }
    in_word = true;
    quoted = quoted || ch == '\\' || ch == '\'' || ch == '"';
    if (ch == '\\') {
      if (p[1] == '\0' || p[1] == '\n') {
        error = "backslash at the end of the line";
        goto syntax;
      }
      p += 1 + put_quoted (&b, p + 1);
    } else if (ch == '\'') {
      for (p++; *p != '\'';) {
        if (*p == '\0') {
          error = "unterminated quote";
          goto syntax;
        }
        p += put_quoted (&b, p);
      }
      p++;
    } else if (ch == '"') {
      for (p++; *p != '"';) {
        if (*p == '\0') {
          error = "unterminated quote";
          goto syntax;
        }
        if (*p == '\\' && (p[1] == '"' || p[1] == '\\'))
          p++;
        p += put_quoted (&b, p);
      }
      p++;
    } else
      for (size_t n = char_length (p); n > 0; n--)
        put (&b, *p++);
  }
  if (c->argc == 0) {
    bool redirected = c->nredirs > 0;
    if (l->n == 1 && !l->background && !redirected) {
      free_line (l);
      return 0;
    }
    error = redirected ? "redirection without a command"
            : l->n > 1 ? "empty command in pipeline"
                       : "'&' without a command";
    goto syntax;
  }
  return 1;

syntax:
  free (b.text);
  free_line (l);
  fprintf (stderr, "kov-shell: syntax error: %s\n", error);
  return -1;
}
