/* kov-shell: a small interactive shell that expands its words with the
   kov-glob module, for trying the module out and as an example of a host.

   It reads lines, splits them into words (single quotes, double quotes and
   backslashes), runs pipelines of any length (`a | b | c`, with a final `&`
   in the background) with redirections (<, >, >>, 2>, 2>>, performed in
   order), and knows cd, jobs, fg, bg, kill, wait and exit.  When standard
   input is its controlling terminal it prompts (on standard error) and
   does job control.  Otherwise it follows POSIX's rules for a
   non-interactive shell: no prompts and no job notices, a background
   command reads /dev/null and ignores ^C and ^\, a foreground job that
   stops is waited for, a syntax error ends the shell with status 2, and
   the exit status is the last command's.  It takes its input a line at a
   time (a file in blocks, setting the offset back to the end of the line;
   anything else a byte at a time), so that a command it starts from a pipe
   or a file reads what follows its line, and drops NUL bytes, as other
   shells do.  It reports errors as bash does (`command not found`, status
   127), with control characters shown in caret notation, and every notice
   on standard error.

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
#include <sys/stat.h>

#include <kov/kov-version.h>

#include "shell.h"

int last_status;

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

/* The file NAME runs from, in a new block: NAME itself when it has a
   slash; else the first executable file of that name in PATH's
   directories, or else the first file of that name at all, to be refused;
   NULL when there is none.  */
static char *
command_path (const char *name)
{
  if (strchr (name, '/') != NULL)
    return strcpy (grow (NULL, strlen (name) + 1, 1), name);
  const char *path = getenv ("PATH");
  if (path == NULL)
    path = "/bin:/usr/bin";
  char *found = NULL;
  for (const char *dir = path;; dir++) {
    size_t len = strcspn (dir, ":");
    /* An empty directory is the working directory.  */
    char *candidate = grow (NULL, len + strlen (name) + 3, 1);
    sprintf (candidate, "%.*s/%s", (int)(len ? len : 1), len ? dir : ".", name);
    struct stat st;
    if (stat (candidate, &st) == 0 && !S_ISDIR (st.st_mode)) {
      if (access (candidate, X_OK) == 0) {
        free (found);
        return candidate;
      }
      if (found == NULL)
        found = candidate, candidate = NULL;
    }
    free (candidate);
    dir += len;
    if (*dir == '\0')
      return found;
  }
}

/* Runs ARGV, or reports why it cannot run and exits as POSIX shells do:
   127 for a command not found, 126 for one found but not run.  */
static void
exec_command (char **argv)
{
  char *path = command_path (argv[0]);
  if (path == NULL) {
    char *name = shown (argv[0]);
    fprintf (stderr, "kov-shell: %s: command not found\n", name);
    _exit (127);
  }
  execv (path, argv);
  int error = errno;
  if (error == ENOEXEC) {
    /* No interpreter line: a script for the shell, as execvp has it.  */
    size_t n = 0;
    while (argv[n] != NULL)
      n++;
    char **args = grow (NULL, n + 2, sizeof *args);
    args[0] = "sh";
    args[1] = path;
    memcpy (args + 2, argv + 1, n * sizeof *args);
    execv ("/bin/sh", args);
    error = errno;
  }
  struct stat st;
  bool exists = stat (path, &st) == 0;
  char *name = shown (path);
  if (error == ENOENT && exists)
    /* Its interpreter, or its loader, is missing.  */
    fprintf (stderr, "kov-shell: %s: cannot execute: required file not found\n",
             name);
  else if (exists && S_ISDIR (st.st_mode))
    fprintf (stderr, "kov-shell: %s: Is a directory\n", name);
  else {
    errno = error;
    kov_sys_error ("kov-shell: %s: ", name);
  }
  _exit (error == ENOENT ? 127 : 126);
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
    int sigs[] = {SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU};
    for (size_t i = 0; i < sizeof sigs / sizeof *sigs; i++)
      signal (sigs[i], SIG_DFL);
  } else if (background) {
    /* An asynchronous list without job control, as POSIX has it: ^C and ^\\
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
  signal (SIGHUP, SIG_DFL);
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
  exec_command (c->record.argv);
}

/* Runs the pipeline of L as a job; TEXT names it.  Returns the status: the
   foreground job's, or 0 for a job started in the background.  */
static int
run (const struct line *l, const char *text)
{
  struct job *j = new_job (text, l->n);
  if (j == NULL)
    return 1;
  jobs_lock ();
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
      /* Without job control the job stays in the shell's group, and has
         no pgid of its own.  */
      if (interactive && j->pgid == 0)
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
  int status = 1;
  if (j->nprocs == 0)
    free_job (j);
  else {
    add_job (j);
    if (!l->background)
      status = wait_in_foreground (j);
    else {
      status = 0;
      if (interactive)
        fprintf (stderr, "[%d] %d\n", j->id, (int)j->pgid);
    }
  }
  jobs_unlock ();
  return status;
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

/* Runs L, typed as TEXT: a builtin in the shell itself, as what it needs
   allows; anything else as a job.  Returns the status.  */
static int
run_line (const struct line *l, const char *text)
{
  bool alone = l->n == 1 && !l->background && l->cmds[0].nredirs == 0;
  for (size_t i = 0; i < l->n; i++) {
    const struct builtin *b = find_builtin (l->cmds[i].record.argv[0]);
    if (b != NULL && (i > 0 || !alone))
      return run_builtin (b, l->cmds[i].record.argv, false);
  }
  char **argv = l->cmds[0].record.argv;
  const struct builtin *b = find_builtin (argv[0]);
  if (b != NULL)
    return run_builtin (b, argv, alone);
  char *name = job_text (text, l->background);
  if (name == NULL) {
    kov_sys_error ("kov-shell: ");
    return 1;
  }
  int status = run (l, name);
  free (name);
  return status;
}

/* Expands and runs one line, and sets the last status.  A syntax error is
   status 2, and ends a shell without job control, as POSIX has it for a
   non-interactive shell.  */
static void
execute (const char *text)
{
  struct line l;
  int got = split (text, &l);
  if (got < 0) {
    if (!interactive)
      exit (2);
    last_status = 2;
    return;
  }
  if (got == 0)
    return;
  expand (&l);
  if (strcmp (l.cmds[0].record.argv[0], "exit") != 0)
    warned_of_stopped = false;
  last_status = redirections_named (&l) ? run_line (&l, text) : 1;
  free_line (&l);
}

static void
on_sigint (int sig)
{
  (void)sig;
  interrupted = 1;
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
     continued there.  Where it cannot stop it (ignored or blocked, or in
     a group that may be orphaned) go without job control.  */
  struct sigaction ttin;
  sigaction (SIGTTIN, NULL, &ttin);
  bool can_stop =
      ttin.sa_handler != SIG_IGN && !kov_signal_is_blocked (SIGTTIN);
  while (tcgetpgrp (0) != getpgrp ()) {
    if (can_stop)
      kill (-getpgrp (), SIGTTIN);
    if (tcgetpgrp (0) != getpgrp () && (!can_stop || maybe_orphaned ())) {
      fprintf (stderr, "kov-shell: no job control in this shell\n");
      return;
    }
  }
  interactive = true;
  original_pgrp = getpgrp ();
  /* SIGTERM too, as in other interactive shells: it would leave the
     terminal as the shell has set it.  */
  int sigs[] = {SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU};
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
  /* The terminal's hangup hangs the jobs up; SIGHUP is blocked with the
     job table, so that its handler finds the table whole.  */
  sa.sa_handler = on_sighup;
  sigaction (SIGHUP, &sa, NULL);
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
  static int seekable = -1, terminal;
  if (seekable < 0) {
    seekable = lseek (0, 0, SEEK_CUR) >= 0;
    terminal = isatty (0); /* once: a terminal hung up is none */
  }
  line->len = 0;
  for (;;) {
    if (interactive && !wait_for_input ())
      return -1;
    char block[4096];
    ssize_t n = read (0, block, seekable ? sizeof block : 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      /* A command has left the input non-blocking: it is the shell's
         input still, read as it was, as dash does.  */
      int flags = fcntl (0, F_GETFL);
      if (flags >= 0 && fcntl (0, F_SETFL, flags & ~O_NONBLOCK) == 0)
        continue;
    }
    /* A terminal that has hung up reads EIO: its end of input.  */
    if (n < 0 && !(errno == EIO && terminal)) {
      kov_sys_error ("kov-shell: read error: ");
      exit (2);
    }
    if (n < 0)
      break;
    if (n == 0)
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
  set_pwd (); /* what was inherited may name another directory */
  list_init (&jobs);
  init_terminal ();
  kov_signal_sethandler (SIGCHLD, on_sigchld);

  struct buffer line = {NULL, 0, 0};
  for (;;) {
    report_jobs ();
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
  return last_status;
}
