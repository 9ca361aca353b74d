/* kov-shell: a small interactive shell that expands its words with the
   kov-glob module, for trying the module out and as an example of a host.

   It reads lines, splits them into words (single quotes, double quotes and
   backslashes), runs pipelines of any length (`a | b | c`, with a final `&`
   in the background) with redirections (<, >, >>, 2>, 2>>, performed in
   order), and knows cd, jobs, fg, bg, kill, wait and exit.  When standard
   input is its controlling terminal it prompts (on standard error) and
   does job control.  Otherwise it runs as a non-interactive shell does: no
   prompts and no job notices, and a background command reads /dev/null
   and ignores ^C and ^\.  It takes its input a line at a time (a file in
   blocks, setting the offset back to the end of the line; anything else a
   byte at a time), so that a command it starts from a pipe or a file reads
   what follows its line, and drops NUL bytes, as other shells do.  It
   reports errors as POSIX shells do (`command not found`, status 127),
   with control characters shown in caret notation, and exits with status 0
   at the end of its input.

   What a host must get right, shown here:
   - Quoting.  The hook sees one string per word.  No character the user
     quoted may act as a pattern character, inside a bracket expression
     either (`q[a'-'c]` is a set of a, - and c, not a range).  So the shell
     hands the hook one backslash before every quoted character but the
     slash, a character as the locale reads it (all the bytes of a quoted
     `é` follow one backslash): glob takes a backslash as quoting the next
     character, whatever it is and wherever it stands, and splits the word
     at a slash before it reads any quoting.  The shell removes the
     backslashes again from the words that matched nothing: the hook keeps
     those as the very same pointers, and every backslash in them is the
     shell's.  So `no\*match` and `'no*match'` print `no*match`, as in
     bash.
   - The records.  Every vector and word is a malloc block; the hook frees
     what it replaces, and the shell frees the result as its own.  The hook
     keeps the words' order, and a word it kept is one whose address the
     shell gave it: the shell looks each result word up among the sorted
     addresses, so a line of any length costs its length's time.
   - Loading.  The shell links the module (`pkg-config --libs kov-glob`), so
     the module is in the global scope, as if loaded with RTLD_GLOBAL, and
     other plug-ins may call its functions by name.  It uses the module's
     list library for its job table, kept ordered with list_insert_ordered,
     its terminal service to save and restore the terminal's attributes
     around every foreground job, its signal helpers for SIGCHLD (blocked
     while the job table changes), and kov_sys_error for failed system
     calls.

   The source is in four parts: words.c (splitting lines, quoting for the
   hook), jobs.c (the job table and job control), builtins.c (the built-in
   commands) and this file (running a line: the hook, redirections, the
   processes; the terminal; the main loop).  */
#define _POSIX_C_SOURCE 200809L
#include <sys/select.h>

#include <kov/kov-version.h>

#include "shell.h"

static int
compare_addresses (const void *a, const void *b)
{
  uintptr_t x = *(const uintptr_t *)a, y = *(const uintptr_t *)b;
  return (x > y) - (x < y);
}

/* Hands every word of L to the hook, each redirection's file as a one-word
   command of its own so that it is expanded like any other word, and takes
   the quoting off the words the hook kept.  Matched names are the files'
   names as they are.  */
static void
expand (struct line *l)
{
  pipeline_record pipeline;
  list_init (&pipeline.commands);
  for (size_t i = 0; i < l->n; i++) {
    struct command *c = &l->cmds[i];
    c->given = grow (NULL, c->argc + 1, sizeof *c->given);
    for (size_t k = 0; k < c->argc; k++)
      c->given[k] = (uintptr_t)c->record.argv[k];
    qsort (c->given, c->argc, sizeof *c->given, compare_addresses);
    list_push_back (&pipeline.commands, &c->record.elem);
    for (size_t k = 0; k < c->nredirs; k++) {
      struct redirection *r = &c->redirs[k];
      r->typed = grow (NULL, strlen (r->word) + 1, 1);
      strcpy (r->typed, r->word);
      unquote (r->typed);
      r->file.argv = grow (NULL, 2, sizeof (char *));
      r->file.argv[0] = r->word;
      r->file.argv[1] = NULL;
      r->given = (uintptr_t)r->word;
      r->word = NULL; /* the hook's now */
      list_push_back (&pipeline.commands, &r->file.elem);
    }
  }
  kov_module.process_pipeline (&pipeline);

  for (size_t i = 0; i < l->n; i++) {
    struct command *c = &l->cmds[i];
    for (char **w = c->record.argv; *w != NULL; w++) {
      uintptr_t address = (uintptr_t)*w;
      if (bsearch (&address, c->given, c->argc, sizeof *c->given,
                   compare_addresses) != NULL)
        unquote (*w);
    }
    for (size_t k = 0; k < c->nredirs; k++) {
      char **argv = c->redirs[k].file.argv;
      if ((uintptr_t)argv[0] == c->redirs[k].given && argv[1] == NULL)
        unquote (argv[0]);
    }
  }
}

/* Whether every redirection of L names one file.  A pattern that matched
   several names is an error, reported, and the line does not run.  */
static bool
redirections_named (const struct line *l)
{
  bool named = true;
  for (size_t i = 0; i < l->n; i++)
    for (size_t k = 0; k < l->cmds[i].nredirs; k++) {
      const struct redirection *r = &l->cmds[i].redirs[k];
      if (r->file.argv[1] != NULL) {
        char *name = shown (r->typed);
        fprintf (stderr, "kov-shell: %s: ambiguous redirect\n", name);
        free (name);
        named = false;
      }
    }
  return named;
}

/* Opens the file of redirection R on its descriptor; exits the child with
   status 1 when it cannot.  */
static void
redirect (const struct redirection *r)
{
  const char *path = r->file.argv[0];
  int flags = r->fd == 0
                  ? O_RDONLY
                  : O_WRONLY | O_CREAT | (r->append ? O_APPEND : O_TRUNC);
  int f = open (path, flags, 0666);
  if (f < 0) {
    char *name = shown (path);
    kov_sys_error ("kov-shell: %s: ", name);
    _exit (1);
  }
  if (f != r->fd) {
    dup2 (f, r->fd);
    close (f);
  }
}

/* In the child: joins the job's process group PGID (0: a new one), takes
   the pipe's ends IN and OUT and the redirections, and runs C.  */
static void
child (const struct command *c, pid_t pgid, bool background, int in, int out)
{
  if (interactive) {
    setpgid (0, pgid);
    if (!background)
      tcsetpgrp (tty, pgid == 0 ? getpid () : pgid);
    int sigs[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};
    for (size_t i = 0; i < sizeof sigs / sizeof *sigs; i++)
      signal (sigs[i], SIG_DFL);
  } else if (background) {
    /* An asynchronous list without job control, as POSIX has it: ^C and ^\
       are not for it, and it does not read the shell's input.  */
    signal (SIGINT, SIG_IGN);
    signal (SIGQUIT, SIG_IGN);
    if (in == 0) {
      in = open ("/dev/null", O_RDONLY);
      if (in < 0) {
        kov_sys_error ("kov-shell: /dev/null: ");
        _exit (1);
      }
    }
  }
  signal (SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset (&none);
  sigprocmask (SIG_SETMASK, &none, NULL);
  if (in != 0) {
    dup2 (in, 0);
    close (in);
  }
  if (out != 1) {
    dup2 (out, 1);
    close (out);
  }
  /* After the pipe's ends, as in other shells: a redirection wins.  */
  for (size_t k = 0; k < c->nredirs; k++)
    redirect (&c->redirs[k]);
  char **argv = c->record.argv;
  execvp (argv[0], argv);
  /* As POSIX shells report it: 127 for a command not found, 126 for one
     found but not run.  */
  int error = errno;
  char *name = shown (argv[0]);
  if (error == ENOENT && strchr (argv[0], '/') == NULL) {
    fprintf (stderr, "kov-shell: %s: command not found\n", name);
    _exit (127);
  }
  kov_sys_error ("kov-shell: %s: ", name);
  _exit (error == ENOENT ? 127 : 126);
}

/* Runs the pipeline of L as a job; TEXT names it.  */
static void
run (const struct line *l, const char *text)
{
  struct job *j = calloc (1, sizeof *j);
  if (j == NULL || (j->text = strdup (text)) == NULL ||
      (j->procs = calloc (l->n, sizeof *j->procs)) == NULL) {
    kov_sys_error ("kov-shell: ");
    if (j != NULL)
      free (j->text);
    free (j);
    return;
  }
  kov_signal_block (SIGCHLD);
  int in = 0;
  for (size_t i = 0; i < l->n; i++) {
    int fds[2] = {-1, 1};
    if (i + 1 < l->n && pipe (fds) != 0) {
      kov_sys_error ("kov-shell: pipe: ");
      break;
    }
    pid_t pid = fork ();
    if (pid == 0) {
      if (fds[0] >= 0)
        close (fds[0]);
      child (&l->cmds[i], j->pgid, l->background, in, fds[1]);
    }
    if (pid < 0)
      kov_sys_error ("kov-shell: fork: ");
    else {
      if (j->pgid == 0)
        j->pgid = pid;
      if (interactive)
        setpgid (pid, j->pgid);
      j->procs[j->nprocs].pid = pid;
      j->procs[j->nprocs++].state = RUNNING;
    }
    if (in != 0)
      close (in);
    if (fds[1] != 1)
      close (fds[1]);
    in = fds[0];
    if (pid < 0)
      break;
  }
  if (in > 0)
    close (in);
  if (j->nprocs == 0) {
    free (j->procs);
    free (j->text);
    free (j);
    kov_signal_unblock (SIGCHLD);
    return;
  }
  /* The smallest free id: the table is ordered by id.  */
  j->id = 1;
  for (struct list_elem *e = list_begin (&jobs); e != list_end (&jobs);
       e = list_next (e))
    if (list_entry (e, struct job, elem)->id == j->id)
      j->id++;
  list_insert_ordered (&jobs, &j->elem, job_less, NULL);
  if (!l->background)
    wait_in_foreground (j);
  else if (interactive)
    printf ("[%d] %d\n", j->id, (int)j->pgid);
  kov_signal_unblock (SIGCHLD);
}

/* The job's text: LINE without its & and newline, in a new block.  */
static char *
job_text (const char *line, bool background)
{
  char *text = strdup (line);
  if (text == NULL)
    return NULL;
  text[strcspn (text, "\n")] = '\0';
  char *amp = strrchr (text, '&');
  if (background && amp != NULL)
    *amp = '\0';
  for (size_t len = strlen (text); len > 0 && text[len - 1] == ' ';)
    text[--len] = '\0';
  return text;
}

/* Runs L, typed as TEXT: a builtin in the shell itself, which it runs only
   alone, in the foreground and not redirected; anything else as a job.  */
static void
run_line (const struct line *l, const char *text)
{
  for (size_t i = 0; i < l->n; i++) {
    const char *name = l->cmds[i].record.argv[0];
    if (find_builtin (name) != NULL &&
        (l->n > 1 || l->background || l->cmds[i].nredirs > 0)) {
      fprintf (stderr,
               "kov-shell: %s: a builtin runs alone, not in a pipeline, in "
               "the background or redirected\n",
               name);
      return;
    }
  }
  char **argv = l->cmds[0].record.argv;
  builtin_fn *builtin = find_builtin (argv[0]);
  if (builtin != NULL) {
    builtin (argv);
    return;
  }
  char *name = job_text (text, l->background);
  if (name == NULL) {
    kov_sys_error ("kov-shell: ");
    return;
  }
  run (l, name);
  free (name);
}

/* Expands and runs one line.  */
static void
execute (const char *text)
{
  struct line l;
  if (split (text, &l) <= 0)
    return;
  expand (&l);
  if (strcmp (l.cmds[0].record.argv[0], "exit") != 0)
    warned_of_stopped = false;
  if (redirections_named (&l))
    run_line (&l, text);
  free_line (&l);
}

/* The group that had the terminal when the shell started, to have it back
   when the shell leaves.  */
static pid_t original_pgrp = -1;

static void
on_sigint (int sig)
{
  (void)sig;
  interrupted = 1;
}

/* On every way out: the terminal's attributes as the shell found them, and
   the terminal back to the group that had it.  Failures are not reported:
   the shell is leaving.  */
static void
leave_terminal (void)
{
  if (!interactive)
    return;
  tcsetattr (tty, TCSADRAIN, shell_modes);
  if (original_pgrp > 0)
    tcsetpgrp (tty, original_pgrp);
}

/* Whether the shell's process group may be orphaned: the kernel stops no
   member of an orphaned group for reading the terminal.  A group is not
   orphaned while the shell's parent is in another group of its session.  */
static bool
maybe_orphaned (void)
{
  pid_t parent = getppid ();
  return getsid (parent) != getsid (0) || getpgid (parent) == getpgrp ();
}

/* Takes the terminal for the shell, as a job-control shell does, when
   standard input is the shell's controlling terminal (tcgetpgrp fails for
   any other descriptor).  */
static void
init_terminal (void)
{
  int fd = open ("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return;
  close (fd);
  if (!isatty (0) || tcgetpgrp (0) < 0)
    return;
  /* Wait to be in the foreground: SIGTTIN stops the shell until it is
     continued there.  In a group that may be orphaned and so was not
     stopped, go without job control.  */
  while (tcgetpgrp (0) != getpgrp ()) {
    kill (-getpgrp (), SIGTTIN);
    if (tcgetpgrp (0) != getpgrp () && maybe_orphaned ()) {
      fprintf (stderr, "kov-shell: no job control in this shell\n");
      return;
    }
  }
  interactive = true;
  original_pgrp = getpgrp ();
  int sigs[] = {SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};
  for (size_t i = 0; i < sizeof sigs / sizeof *sigs; i++)
    signal (sigs[i], SIG_IGN);
  /* ^C reaches the shell only where it waits for it (read_line, the wait
     builtin), with SIGINT unblocked as it starts to wait: a ^C that comes
     at any other time is noticed there, and none is lost.  */
  struct sigaction sa;
  memset (&sa, 0, sizeof sa);
  sa.sa_handler = on_sigint;
  sigemptyset (&sa.sa_mask);
  sigaction (SIGINT, &sa, NULL);
  kov_signal_block (SIGINT);
  shell_pgid = getpid ();
  if (getpgrp () != shell_pgid && setpgid (0, 0) != 0)
    kov_sys_error ("kov-shell: setpgid: ");
  shell_modes = kov_sys_tty_init ();
  tty = kov_sys_tty_getfd ();
  fcntl (tty, F_SETFD, FD_CLOEXEC);
  atexit (leave_terminal);
  if (tcsetpgrp (tty, shell_pgid) != 0)
    kov_sys_error ("kov-shell: tcsetpgrp: ");
}

/* Waits until standard input has something to read; false when ^C came
   first.  */
static bool
wait_for_input (void)
{
  sigset_t mask;
  sigprocmask (SIG_BLOCK, NULL, &mask);
  sigdelset (&mask, SIGINT);
  for (;;) {
    if (interrupted) {
      interrupted = 0;
      return false;
    }
    fd_set readable;
    FD_ZERO (&readable);
    FD_SET (0, &readable);
    if (pselect (1, &readable, NULL, NULL, NULL, &mask) >= 0 || errno != EINTR)
      return true; /* the read says what went wrong */
  }
}

/* Reads a line of standard input into LINE (its newline kept), and no
   more: a command started from the input then reads what follows the line,
   as with other shells.  Input that can be sought (a file) is read in
   blocks, and its offset set back to the end of the line; any other a byte
   at a time.  1 for a line, 0 at the end of the input with nothing read,
   -1 when ^C interrupted the reading (what was read is dropped).  */
static int
read_line (struct buffer *line)
{
  static int seekable = -1;
  if (seekable < 0)
    seekable = lseek (0, 0, SEEK_CUR) >= 0;
  line->len = 0;
  for (;;) {
    if (interactive && !wait_for_input ())
      return -1;
    char block[4096];
    ssize_t n = read (0, block, seekable ? sizeof block : 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    char *newline = memchr (block, '\n', (size_t)n);
    ssize_t taken = newline != NULL ? newline - block + 1 : n;
    if (taken < n)
      lseek (0, taken - n, SEEK_CUR);
    for (ssize_t i = 0; i < taken; i++)
      if (block[i] != '\0') /* dropped, as bash and dash drop it */
        put (line, block[i]);
    if (newline != NULL)
      break;
  }
  return line->len > 0;
}

static const char usage_line[] = "Usage: kov-shell [--help | --version]\n";

int
main (int argc, char **argv)
{
  /* The shell takes its commands from standard input alone: any argument
     but these is an error, not a script to run or an option to pass over.  */
  if (argc == 2 && strcmp (argv[1], "--help") == 0) {
    fputs (usage_line, stdout);
    fputs ("Read command lines from standard input and run them, expanding "
           "filename\npatterns with the kov-glob module; see kov-shell(1).\n",
           stdout);
    return 0;
  }
  if (argc == 2 && strcmp (argv[1], "--version") == 0) {
    printf ("kov-shell %s\n", KOV_GLOB_VERSION);
    return 0;
  }
  if (argc > 1) {
    bool option =
        strcmp (argv[1], "--help") == 0 || strcmp (argv[1], "--version") == 0;
    fprintf (stderr, "kov-shell: unexpected argument %s\n%s",
             argv[option ? 2 : 1], usage_line);
    return 2;
  }
  setlocale (LC_ALL, "");
  list_init (&jobs);
  init_terminal ();
  kov_signal_sethandler (SIGCHLD, on_sigchld);

  struct buffer line = {NULL, 0, 0};
  for (;;) {
    report_done_jobs ();
    if (interactive)
      fputs ("kov$ ", stderr);
    int got = read_line (&line);
    if (got < 0) {
      fputc ('\n', stderr);
      continue;
    }
    if (got == 0) {
      if (interactive && !may_leave ()) {
        fputc ('\n', stderr);
        continue;
      }
      break;
    }
    execute (line.text);
    fflush (stdout);
  }
  free (line.text);
  if (interactive)
    fputc ('\n', stderr);
  return 0;
}
