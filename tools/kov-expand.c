/* kov-expand: a small host that loads the expansion module, hands it one
   pipeline built from its arguments, and prints what the module made of it.

   It owns its records the way a host shell does: every word and every vector
   is a malloc block, and after the hook has run each word and each vector is
   freed, whichever of them the module replaced.  */

#include <dlfcn.h>
#include <locale.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <kov/glob_plugin.h>

static const char usage_text[] =
    "Usage: kov-expand [--module PATH] [-0] [--] WORD...\n"
    "Expand the filename patterns in WORDs with the kov-glob module, the way "
    "a\n"
    "shell's plug-in hook would, and print the resulting words.\n"
    "\n"
    "A lone | separates the commands of the pipeline.  By default each\n"
    "command is printed on a line of its own, every word quoted where needed\n"
    "so that a POSIX shell reads it back as the same word.\n"
    "\n"
    "  --module PATH  load the module from PATH; by default kov-glob.so\n"
    "                 beside this program (a build tree), or else\n"
    "                 " KOV_BIN_TO_MODULE_DIR "/kov-glob.so\n"
    "                 from its directory (an installation); a PATH\n"
    "                 without a slash is searched for as dlopen searches\n"
    "                 (not in the working directory: write ./NAME)\n"
    "  -0             print each command as its number of words, then its\n"
    "                 words, each followed by a NUL byte, instead\n"
    "  --             end of options: the words that follow may begin with -\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Matching and sorting follow the locale (LC_ALL, LC_COLLATE, LANG).\n";

static const char *program = "kov-expand";

static void
die (int status, const char *what, const char *detail)
{
  fprintf (stderr, "%s: %s%s%s\n", program, what, detail ? ": " : "",
           detail ? detail : "");
  exit (status);
}

static void *
xmalloc (size_t size)
{
  void *p = malloc (size);
  if (p == NULL)
    die (1, "out of memory", NULL);
  return p;
}

/* DIR/SUB/NAME, or DIR/NAME when SUB is empty, in a new block.  */
static char *
join (const char *dir, const char *sub, const char *name)
{
  size_t size = strlen (dir) + strlen (sub) + strlen (name) + 3;
  char *path = xmalloc (size);
  snprintf (path, size, "%s/%s%s%s", dir, sub, *sub ? "/" : "", name);
  return path;
}

/* The default module: kov-glob.so beside this executable, as in a build
   tree, or else in the module directory of the installation it belongs to.  */
static char *
default_module_path (void)
{
  char exe[4096];
  ssize_t n = readlink ("/proc/self/exe", exe, sizeof exe);
  if (n < 0 || (size_t)n >= sizeof exe)
    die (1, "cannot find the directory of this program; use --module", NULL);
  exe[n] = '\0';
  char *slash = strrchr (exe, '/');
  if (slash != NULL)
    *slash = '\0';
  char *beside = join (exe, "", "kov-glob.so");
  if (access (beside, F_OK) == 0)
    return beside;
  free (beside);
  return join (exe, KOV_BIN_TO_MODULE_DIR, "kov-glob.so");
}

/* True when a POSIX shell reads WORD back unchanged without quotes: made
   of characters no shell takes as special, and not a reserved word, which
   a shell would read as syntax where a command may begin.  */
static bool
is_plain (const char *word)
{
  static const char *const reserved[] = {
      "case",
      "do",
      "done",
      "elif",
      "else",
      "esac",
      "fi",
      "for",
      "if",
      "in",
      "then",
      "until",
      "while",
      /* bash's, ksh's and zsh's own */
      "coproc",
      "function",
      "select",
      "time",
      "repeat",
      "foreach",
      "end",
  };
  if (*word == '\0')
    return false;
  for (size_t i = 0; i < sizeof reserved / sizeof *reserved; i++)
    if (strcmp (word, reserved[i]) == 0)
      return false;
  for (const char *p = word; *p; p++) {
    char c = *p;
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 (c >= '0' && c <= '9');
    if (!alnum && strchr ("%+,-./:@_", c) == NULL)
      return false;
  }
  return true;
}

static void
print_quoted (const char *word)
{
  if (is_plain (word)) {
    fputs (word, stdout);
    return;
  }
  /* Inside single quotes every byte stands for itself, but for the quote,
     which is closed, escaped and reopened.  */
  putchar ('\'');
  for (const char *p = word; *p; p++)
    if (*p == '\'')
      fputs ("'\\''", stdout);
    else
      putchar (*p);
  putchar ('\'');
}

static void
print_commands (const command_record *commands, size_t ncommands, bool nul)
{
  for (size_t c = 0; c < ncommands; c++) {
    const command_record *cmd = &commands[c];
    if (nul) {
      /* The count first: any word, | or empty, may be a file's name.  */
      size_t n = 0;
      while (cmd->argv[n] != NULL)
        n++;
      printf ("%zu", n), putchar ('\0');
      for (char **w = cmd->argv; *w; w++)
        fputs (*w, stdout), putchar ('\0');
    } else {
      for (char **w = cmd->argv; *w; w++) {
        if (w != cmd->argv)
          putchar (' ');
        print_quoted (*w);
      }
      putchar ('\n');
    }
  }
}

static void *
lookup (void *module, const char *path, const char *name)
{
  void *symbol = dlsym (module, name);
  if (symbol == NULL) {
    fprintf (stderr, "%s: %s is not a kov module: it lacks %s\n", program, path,
             name);
    exit (1);
  }
  return symbol;
}

int
main (int argc, char **argv)
{
  setlocale (LC_ALL, "");

  const char *module_path = NULL;
  bool nul = false;
  int i = 1;
  for (; i < argc; i++) {
    const char *arg = argv[i];
    if (strcmp (arg, "--") == 0) {
      i++;
      break;
    } else if (strcmp (arg, "--help") == 0) {
      fputs (usage_text, stdout);
      return 0;
    } else if (strcmp (arg, "--version") == 0) {
      printf ("kov-expand %s\n", KOV_VERSION);
      return 0;
    } else if (strcmp (arg, "--module") == 0) {
      if (i + 1 == argc)
        die (2, "--module needs a path; see --help", NULL);
      module_path = argv[++i];
    } else if (strcmp (arg, "-0") == 0)
      nul = true;
    else if (arg[0] == '-' && arg[1] != '\0') {
      fprintf (stderr, "%s: unknown option %s; see --help\n", program, arg);
      return 2;
    } else
      break;
  }

  /* A pipeline of at least one command, and no command without words: a |
     at either end or beside another would run nothing.  */
  if (i == argc)
    die (2, "no words to expand; see --help", NULL);
  for (int k = i; k < argc; k++)
    if (strcmp (argv[k], "|") == 0 &&
        (k == i || k + 1 == argc || strcmp (argv[k + 1], "|") == 0))
      die (2, "a command without words in the pipeline; see --help", NULL);

  char *default_path = module_path ? NULL : default_module_path ();
  const char *path = module_path ? module_path : default_path;
  void *module = dlopen (path, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL)
    die (1, "cannot load the module", dlerror ());
  module_descriptor *descriptor = lookup (module, path, "kov_module");
  if (descriptor->host_value != 1 || descriptor->process_pipeline == NULL) {
    fprintf (stderr, "%s: %s: kov_module is not a pipeline plug-in\n", program,
             path);
    return 1;
  }
  void (*init) (struct list *) =
      (void (*) (struct list *)) (uintptr_t)lookup (module, path, "list_init");
  void (*push_back) (struct list *, struct list_elem *) =
      (void (*) (struct list *, struct list_elem *)) (uintptr_t)lookup (
          module, path, "list_push_back");

  /* One command per run of words between lone |.  */
  size_t ncommands = 1;
  for (int k = i; k < argc; k++)
    ncommands += strcmp (argv[k], "|") == 0;
  command_record *commands = xmalloc (ncommands * sizeof *commands);
  pipeline_record pipeline;
  init (&pipeline.commands);
  int k = i;
  for (size_t c = 0; c < ncommands; c++) {
    int start = k;
    while (k < argc && strcmp (argv[k], "|") != 0)
      k++;
    char **words = xmalloc ((size_t)(k - start + 1) * sizeof *words);
    for (int w = start; w < k; w++) {
      size_t len = strlen (argv[w]) + 1;
      words[w - start] = memcpy (xmalloc (len), argv[w], len);
    }
    words[k - start] = NULL;
    command_record *cmd = &commands[c];
    memset (cmd, 0, sizeof *cmd);
    cmd->argv = words;
    push_back (&pipeline.commands, &cmd->elem);
    k++; /* past the | */
  }

  descriptor->process_pipeline (&pipeline);
  print_commands (commands, ncommands, nul);

  for (size_t c = 0; c < ncommands; c++) {
    for (char **w = commands[c].argv; *w; w++)
      free (*w);
    free (commands[c].argv);
  }
  free (commands);
  dlclose (module);
  free (default_path);

  if (fflush (stdout) != 0 || ferror (stdout))
    die (1, "write error on standard output", NULL);
  return 0;
}
