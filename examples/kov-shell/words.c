/* kov-shell's words: splitting a line into commands and words, with the
   quoting the hook needs, and redirections.  */
#include "shell.h"

void
put (struct buffer *b, char c)
{
  if (b->len + 2 > b->size) {
    b->size = b->size ? 2 * b->size : 32;
    b->text = realloc (b->text, b->size);
    if (b->text == NULL) {
      kov_sys_error ("kov-shell: ");
      exit (1);
    }
  }
  b->text[b->len++] = c;
  b->text[b->len] = '\0';
}

/* A character typed inside quotes or after a backslash: any but a slash
   gets a backslash before it, so that glob reads it as itself, in a bracket
   expression too.  */
static void
put_quoted (struct buffer *b, char c)
{
  if (c != '/')
    put (b, '\\');
  put (b, c);
}

/* TEXT as a message shows it, in a new block: control characters in caret
   notation (the up arrow's ESC [ A as ^[[A), so that nothing typed reaches
   the terminal raw.  */
char *
shown (const char *text)
{
  struct buffer b = {NULL, 0, 0};
  put (&b, '\0');
  b.len = 0;
  for (const unsigned char *p = (const unsigned char *)text; *p; p++)
    if (*p < 0x20 || *p == 0x7f) {
      put (&b, '^');
      put (&b, (char)(*p ^ 0x40));
    } else
      put (&b, (char)*p);
  return b.text;
}

/* Removes the quoting put_quoted added, in place: "\x" becomes "x".  */
void
unquote (char *word)
{
  char *to = word;
  for (char *from = word; *from != '\0'; from++) {
    if (*from == '\\' && from[1] != '\0')
      from++;
    *to++ = *from;
  }
  *to = '\0';
}

void
free_words (struct words *w)
{
  for (size_t j = 0; j < w->argc; j++)
    free (w->argv[j]);
  free (w->argv);
  for (int fd = 0; fd < 3; fd++)
    free (w->redirect[fd]);
}

static void
add_word (struct words *w, char *word)
{
  if (w->argc + 2 > w->size) {
    w->size = w->size ? 2 * w->size : 8;
    w->argv = realloc (w->argv, w->size * sizeof *w->argv);
    if (w->argv == NULL) {
      kov_sys_error ("kov-shell: ");
      exit (1);
    }
  }
  w->argv[w->argc++] = word;
  w->argv[w->argc] = NULL;
}

/* Splits LINE into at most MAX commands separated by `|`, into CMDS; a
   final `&` sets *BACKGROUND.  The number of commands, 0 for an empty line,
   or -1 after a syntax error, which is reported with what is wrong.  */
int
split (const char *line, struct words *cmds, int max, bool *background)
{
  int n = 0;
  const char *error = NULL;
  struct buffer b = {NULL, 0, 0};
  bool in_word = false, quoted = false;
  int pending = -1; /* the descriptor whose file the next word names */
  *background = false;
  memset (&cmds[0], 0, sizeof cmds[0]);
  for (const char *p = line;; p++) {
    char c = *p;
    if (c == '\0' || c == '\n' || c == ' ' || c == '\t' || c == '|' ||
        c == '&' || c == '<' || c == '>') {
      /* 2> : an unquoted 2 right before the > names standard error.  */
      bool to_stderr =
          c == '>' && in_word && !quoted && b.len == 1 && b.text[0] == '2';
      if (to_stderr) {
        free (b.text);
        b.text = NULL;
        b.len = b.size = 0;
        in_word = false;
      }
      if (in_word) {
        char *word = b.text != NULL ? b.text : strdup ("");
        if (pending >= 0) {
          free (cmds[n].redirect[pending]); /* the last one holds */
          cmds[n].redirect[pending] = word;
          pending = -1;
        } else
          add_word (&cmds[n], word);
        b.text = NULL;
        b.len = b.size = 0;
        in_word = false;
        quoted = false;
      }
      if (c == '<' || c == '>') {
        if (pending >= 0 || *background) {
          error = pending >= 0 ? "redirection without a file"
                               : "'&' not at the end";
          goto syntax;
        }
        pending = c == '<' ? 0 : to_stderr ? 2 : 1;
        cmds[n].append[pending] = c == '>' && p[1] == '>';
        if (cmds[n].append[pending])
          p++;
        continue;
      }
      if (pending >= 0 && c != ' ' && c != '\t') {
        error = "redirection without a file";
        goto syntax;
      }
      if (*background && (c == '|' || c == '&')) {
        error = "'&' not at the end";
        goto syntax;
      }
      if (c == '|') {
        if (cmds[n].argc == 0) {
          error = "empty command in pipeline";
          goto syntax;
        }
        if (n + 1 == max) {
          error = "too many commands in pipeline";
          goto syntax;
        }
        n++;
        memset (&cmds[n], 0, sizeof cmds[n]);
      } else if (c == '&')
        *background = true;
      else if (c == '\0' || c == '\n')
        break;
      continue;
    }
    if (*background) {
      error = "'&' not at the end";
      goto syntax;
    }
    in_word = true;
    quoted = quoted || c == '\\' || c == '\'' || c == '"';
    if (c == '\\') {
      if (p[1] == '\0' || p[1] == '\n') {
        error = "backslash at the end of the line";
        goto syntax;
      }
      put_quoted (&b, *++p);
    } else if (c == '\'') {
      for (p++; *p != '\''; p++) {
        if (*p == '\0') {
          error = "unterminated quote";
          goto syntax;
        }
        put_quoted (&b, *p);
      }
    } else if (c == '"') {
      for (p++; *p != '"'; p++) {
        if (*p == '\0') {
          error = "unterminated quote";
          goto syntax;
        }
        if (*p == '\\' && (p[1] == '"' || p[1] == '\\'))
          p++;
        put_quoted (&b, *p);
      }
    } else
      put (&b, c);
  }
  if (cmds[n].argc == 0) {
    bool redirected =
        cmds[n].redirect[0] || cmds[n].redirect[1] || cmds[n].redirect[2];
    if (n == 0 && !*background && !redirected)
      return 0;
    error = redirected ? "redirection without a command"
            : n > 0    ? "empty command in pipeline"
                       : "'&' without a command";
    goto syntax;
  }
  return n + 1;

syntax:
  free (b.text);
  for (int i = 0; i <= n; i++)
    free_words (&cmds[i]);
  fprintf (stderr, "kov-shell: syntax error: %s\n", error);
  return -1;
}
