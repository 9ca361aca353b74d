/* kov-shell: a small interactive shell that expands its words with the
   kov-glob module, for trying the module out and as an example of a host.

   It reads lines, splits them into words (single quotes, double quotes and
   backslashes), runs pipelines (`a | b | c`, with a final `&` in the
   background) with job control and redirections (<, >, >>, 2>), and knows
   cd, jobs, fg, bg, kill, wait and exit.  It exits with status 0 at the
   end of its input.  It reads its input a byte
   at a time, so that a command it starts from a pipe or a file reads what
   follows its line, and reports errors as POSIX shells do (`command not
   found`, status 127), with control characters shown in caret notation.

   What a host must get right, shown here:
   - Quoting.  The hook sees one string per word.  No character the user
     quoted may act as a pattern character, inside a bracket expression
     either (`q[a'-'c]` is a set of a, - and c, not a range), so the shell
     hands the hook a backslash before every quoted character but the slash
     (glob takes a backslash as quoting the next character, whatever it is
     and wherever it stands; a slash it splits the word at before it reads
     any quoting, and no set matches one), and removes every backslash
     again from the words that matched nothing: the hook keeps those as the
     very same pointers, and every backslash in them is the shell's.  So
     `no\*match` and `'no*match'` print `no*match`, as in bash.
   - The records.  Every vector and word is a malloc block; the hook frees
     what it replaces, and the shell frees the result as its own.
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
#include "shell.h"

/* A command's redirections, resolved: the file for each of standard input,
   output and error (NULL: none), and whether output goes at the end.  */
struct redirections {
  const char *path[3];
  bool append[3];
};

static void
child (char **argv, pid_t pgid, bool foreground, int in, int out,
       const struct redirections *r)
{
  if (interactive) {
    setpgid (0, pgid);
    if (foreground)
      tcsetpgrp (tty, pgid == 0 ? getpid () : pgid);
    int sigs[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};
    for (size_t i = 0; i < sizeof sigs / sizeof *sigs; i++)
      signal (sigs[i], SIG_DFL);
  }
  signal (SIGCHLD, SIG_DFL);
  kov_signal_unblock (SIGCHLD);
  if (in != 0) {
    dup2 (in, 0);
    close (in);
  }
  if (out != 1) {
    dup2 (out, 1);
    close (out);
  }
  /* After the pipe's ends, as in other shells: a redirection wins.  */
  for (int fd = 0; fd < 3; fd++)
    if (r->path[fd] != NULL) {
      int flags =
          fd == 0 ? O_RDONLY
                  : O_WRONLY | O_CREAT | (r->append[fd] ? O_APPEND : O_TRUNC);
      int f = open (r->path[fd], flags, 0666);
      if (f < 0) {
        char *name = shown (r->path[fd]);
        kov_sys_error ("kov-shell: %s: ", name);
        _exit (1);
      }
      if (f != fd) {
        dup2 (f, fd);
        close (f);
      }
    }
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

/* Runs the pipeline of N commands; TEXT names the job.  */
static void
run (command_record *cmds, const struct redirections *r, int n, bool background,
     const char *text)
{
  struct job *j = calloc (1, sizeof *j);
  if (j == NULL || (j->text = strdup (text)) == NULL) {
    kov_sys_error ("kov-shell: ");
    free (j);
    return;
  }
  kov_signal_block (SIGCHLD);
  int in = 0;
  for (int i = 0; i < n; i++) {
    int fds[2] = {-1, 1};
    if (i + 1 < n && pipe (fds) != 0) {
      kov_sys_error ("kov-shell: pipe: ");
      break;
    }
    pid_t pid = fork ();
    if (pid == 0) {
      if (fds[0] >= 0)
        close (fds[0]);
      child (cmds[i].argv, j->pgid, !background, in, fds[1], &r[i]);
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
  if (background)
    printf ("[%d] %d\n", j->id, (int)j->pgid);
  else
    wait_in_foreground (j);
  kov_signal_unblock (SIGCHLD);
}

/* Expands and runs one line.  */
static void
execute (const char *line)
{
  struct words words[MAX_COMMANDS];
  bool background;
  int n = split (line, words, MAX_COMMANDS, &background);
  if (n <= 0)
    return;

  /* The host's records, handed to the hook.  */
  command_record cmds[MAX_COMMANDS];
  pipeline_record pipeline;
  list_init (&pipeline.commands);
  for (int i = 0; i < n; i++) {
    memset (&cmds[i], 0, sizeof cmds[i]);
    /* The hook frees the vector it is given: it gets a copy, and the shell
       keeps its own to recognise its words by.  */
    size_t bytes = (words[i].argc + 1) * sizeof (char *);
    cmds[i].argv = malloc (bytes);
    if (cmds[i].argv == NULL) {
      kov_sys_error ("kov-shell: ");
      exit (1);
    }
    memcpy (cmds[i].argv, words[i].argv, bytes);
    list_push_back (&pipeline.commands, &cmds[i].elem);
  }
  /* Each redirection's file is a one-word command of its own in the same
     pipeline, so that the hook expands it like any other word.  Its typed
     form is kept for a message.  */
  command_record files[MAX_COMMANDS][3];
  char *typed[MAX_COMMANDS][3];
  for (int i = 0; i < n; i++)
    for (int fd = 0; fd < 3; fd++) {
      memset (&files[i][fd], 0, sizeof files[i][fd]);
      typed[i][fd] = NULL;
      if (words[i].redirect[fd] == NULL)
        continue;
      files[i][fd].argv = malloc (2 * sizeof (char *));
      typed[i][fd] = strdup (words[i].redirect[fd]);
      if (files[i][fd].argv == NULL || typed[i][fd] == NULL) {
        kov_sys_error ("kov-shell: ");
        exit (1);
      }
      unquote (typed[i][fd]);
      files[i][fd].argv[0] = words[i].redirect[fd];
      files[i][fd].argv[1] = NULL;
      list_push_back (&pipeline.commands, &files[i][fd].elem);
    }
  kov_module.process_pipeline (&pipeline);

  /* The words that matched nothing are the very words the shell made: their
     quoting comes off.  Matched names are the files' names as they are.  */
  for (int i = 0; i < n; i++)
    for (char **w = cmds[i].argv; *w != NULL; w++)
      for (size_t k = 0; k < words[i].argc; k++)
        if (*w == words[i].argv[k]) {
          unquote (*w);
          break;
        }
  /* A redirection names one file: a pattern that matched several is an
     error, and the line does not run.  */
  struct redirections r[MAX_COMMANDS];
  bool ambiguous = false;
  for (int i = 0; i < n; i++)
    for (int fd = 0; fd < 3; fd++) {
      r[i].path[fd] = NULL;
      r[i].append[fd] = words[i].append[fd];
      char **argv = files[i][fd].argv;
      if (argv == NULL)
        continue;
      if (argv[0] != NULL && argv[0] == words[i].redirect[fd])
        unquote (argv[0]);
      if (argv[0] == NULL || argv[1] != NULL) {
        char *name = shown (typed[i][fd]);
        fprintf (stderr, "kov-shell: %s: ambiguous redirect\n", name);
        free (name);
        ambiguous = true;
      }
      r[i].path[fd] = argv[0];
    }

  /* The job's text: the line without its & and newline.  */
  char *text = strdup (line);
  if (text != NULL) {
    text[strcspn (text, "\n")] = '\0';
    char *amp = strrchr (text, '&');
    if (background && amp != NULL)
      *amp = '\0';
    for (size_t len = strlen (text); len > 0 && text[len - 1] == ' ';)
      text[--len] = '\0';
  }
  if (cmds[0].argv[0] == NULL || strcmp (cmds[0].argv[0], "exit") != 0)
    warned_of_stopped = false;
  /* A builtin runs in the shell itself: not in a pipeline, nor in the
     background.  */
  const char *refused = NULL;
  for (int i = 0; i < n; i++)
    if (cmds[i].argv[0] != NULL && (n > 1 || background) &&
        is_builtin (cmds[i].argv[0]))
      refused = cmds[i].argv[0];
  bool redirected =
      r[0].path[0] != NULL || r[0].path[1] != NULL || r[0].path[2] != NULL;
  if (!ambiguous && refused == NULL && n == 1 && cmds[0].argv[0] != NULL &&
      is_builtin (cmds[0].argv[0]) && redirected)
    refused = cmds[0].argv[0];
  if (ambiguous)
    ;
  else if (refused != NULL)
    fprintf (stderr,
             "kov-shell: %s: a builtin runs alone, not in a pipeline, in "
             "the background or redirected\n",
             refused);
  else if (n > 1 || background || cmds[0].argv[0] == NULL ||
           !builtin (cmds[0].argv)) {
    if (cmds[0].argv[0] != NULL)
      run (cmds, r, n, background, text != NULL ? text : "");
  }
  free (text);

  /* Freed as the host frees its own: each word, then the vector.  */
  for (int i = 0; i < n; i++) {
    for (char **w = cmds[i].argv; *w != NULL; w++)
      free (*w);
    free (cmds[i].argv);
    free (words[i].argv);
    for (int fd = 0; fd < 3; fd++)
      if (files[i][fd].argv != NULL) {
        for (char **w = files[i][fd].argv; *w != NULL; w++)
          free (*w);
        free (files[i][fd].argv);
        free (typed[i][fd]);
      }
  }
}

/* The group that had the terminal when the shell started, to have it back
   when the shell leaves; and whether ^C came at the prompt.  */
static pid_t original_pgrp = -1;
static volatile sig_atomic_t interrupted;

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

/* Takes the terminal for the shell, as a job-control shell does.  */
static void
init_terminal (void)
{
  tty = open ("/dev/tty", O_RDWR | O_CLOEXEC);
  interactive = tty >= 0 && isatty (0);
  if (tty >= 0)
    close (tty);
  if (!interactive)
    return;
  /* Wait to be in the foreground.  */
  while (tcgetpgrp (0) != (shell_pgid = getpgrp ()))
    kill (-shell_pgid, SIGTTIN);
  original_pgrp = shell_pgid;
  int sigs[] = {SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};
  for (size_t i = 0; i < sizeof sigs / sizeof *sigs; i++)
    signal (sigs[i], SIG_IGN);
  /* ^C at the prompt interrupts the read (no SA_RESTART): the line is
     dropped and a new prompt shown at once.  */
  struct sigaction sa;
  memset (&sa, 0, sizeof sa);
  sa.sa_handler = on_sigint;
  sigemptyset (&sa.sa_mask);
  sigaction (SIGINT, &sa, NULL);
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

/* Reads a line of standard input into *LINE (its newline kept), a byte at a
   time: a command started from the input then reads what follows the line,
   as with other shells, where a buffered read would have taken it.  1 for
   a line, 0 at the end of the input with nothing read, -1 when ^C
   interrupted the reading (what was read is dropped).  */
static int
read_line (char **line, size_t *size)
{
  size_t len = 0;
  for (;;) {
    char c;
    ssize_t n = read (0, &c, 1);
    if (n < 0 && errno == EINTR) {
      if (interrupted) {
        interrupted = 0;
        return -1;
      }
      continue;
    }
    if (n <= 0)
      break;
    if (len + 2 > *size) {
      *size = *size ? 2 * *size : 128;
      *line = realloc (*line, *size);
      if (*line == NULL) {
        kov_sys_error ("kov-shell: ");
        exit (1);
      }
    }
    (*line)[len++] = c;
    if (c == '\n')
      break;
  }
  if (len == 0)
    return 0;
  (*line)[len] = '\0';
  return 1;
}

int
main (void)
{
  setlocale (LC_ALL, "");
  list_init (&jobs);
  init_terminal ();
  kov_signal_sethandler (SIGCHLD, on_sigchld);

  char *line = NULL;
  size_t size = 0;
  for (;;) {
    report_done_jobs ();
    if (interactive) {
      printf ("kov$ ");
      fflush (stdout);
    }
    int got = read_line (&line, &size);
    if (got < 0) {
      putchar ('\n');
      continue;
    }
    if (got == 0) {
      if (interactive && !may_leave ()) {
        putchar ('\n');
        continue;
      }
      break;
    }
    execute (line);
    fflush (stdout);
  }
  free (line);
  if (interactive)
    putchar ('\n');
  return 0;
}
