/* What the C hosts among the tests share: a failure count with its checks,
   loading the module the way a host does, a one-word command for a file,
   and a capture of standard error.  Each host sets host_name to its own
   name first, and is built with _POSIX_C_SOURCE.  */
#ifndef KOV_C_HOST_SUPPORT_H
#define KOV_C_HOST_SUPPORT_H

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <kov/glob_plugin.h>

static const char *host_name = "host";
static int failures;

static inline void
check (int ok, const char *what)
{
  if (!ok) {
    fprintf (stderr, "%s: %s\n", host_name, what);
    failures++;
  }
}

/* The module at PATH, loaded with dlopen as a host loads it; a module that
   cannot be loaded ends the program with status 1.  */
static inline void *
open_module (const char *path)
{
  void *module = dlopen (path, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf (stderr, "%s: %s\n", host_name, dlerror ());
    exit (1);
  }
  return module;
}

/* The symbol NAME of MODULE; a missing one ends the program with status 1.  */
static inline void *
symbol (void *module, const char *name)
{
  void *p = dlsym (module, name);
  if (p == NULL) {
    fprintf (stderr, "%s: no %s: %s\n", host_name, name, dlerror ());
    exit (1);
  }
  return p;
}

/* CMD as a host builds it, of one word: a pattern that matches FILE alone,
   its name with the last character bracketed.  Vector and word are malloc
   blocks, as a host's are.  */
static inline void
one_word_command (command_record *cmd, const char *file)
{
  size_t len = strlen (file);
  char *pattern = malloc (len + 3);
  memset (cmd, 0, sizeof *cmd);
  cmd->argv = malloc (2 * sizeof *cmd->argv);
  if (pattern == NULL || cmd->argv == NULL)
    exit (1);
  memcpy (pattern, file, len - 1);
  sprintf (pattern + len - 1, "[%c]", file[len - 1]);
  cmd->argv[0] = pattern;
  cmd->argv[1] = NULL;
}

/* Whether CMD now holds FILE alone.  */
static inline int
holds_just (const command_record *cmd, const char *file)
{
  return cmd->argv[0] != NULL && strcmp (cmd->argv[0], file) == 0 &&
         cmd->argv[1] == NULL;
}

/* Frees CMD's words and vector as a host frees its own.  */
static inline void
release_command (command_record *cmd)
{
  for (char **w = cmd->argv; *w != NULL; w++)
    free (*w);
  free (cmd->argv);
}

/* Standard error redirected into a temporary file, from stderr_begin until
   stderr_take, which puts what was written into BUF (at most SIZE - 1
   bytes and a NUL) and returns BUF.  */
struct stderr_capture {
  int saved;
  FILE *file;
};

static inline void
stderr_begin (struct stderr_capture *c)
{
  fflush (stderr);
  c->saved = dup (2);
  c->file = tmpfile ();
  if (c->saved < 0 || c->file == NULL || dup2 (fileno (c->file), 2) < 0)
    exit (1);
}

static inline const char *
stderr_take (struct stderr_capture *c, char *buf, size_t size)
{
  fflush (stderr);
  dup2 (c->saved, 2);
  close (c->saved);
  rewind (c->file);
  buf[fread (buf, 1, size - 1, c->file)] = '\0';
  fclose (c->file);
  return buf;
}

#endif
