/* kov-shell: a small interactive shell that expands its words with the
   kov-glob module, for trying the module out and as an example of a host.

   It reads lines, splits them into words (single quotes, double quotes and
   backslashes), runs pipelines (`a | b | c`, with a final `&` in the
   background) with job control, and knows cd, jobs, fg, bg and exit.  It
   exits with status 0 at the end of its input.  It reads its input a byte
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
     calls.  */
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE /* WCOREDUMP */
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <kov/glob_plugin.h>
#include <kov/kov-sys-utils.h>
#include <kov/list.h>

/* ---- Words ---- */

/* A growing string.  */
struct buffer {
  char *text;
  size_t len, size;
};

static void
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
static char *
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
static void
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

/* One command's words, as the hook will see them.  */
struct words {
  char **argv;
  size_t argc, size;
  /* The files of <, > or >>, and 2> (or 2>>): words like any other, which
     go through the hook too; NULL when not redirected.  */
  char *redirect[3];
  bool append[3];
};

static void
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
static int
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

/* ---- Jobs ---- */

enum state { RUNNING, STOPPED, DONE };

struct process {
  pid_t pid;
  enum state state;
  int status; /* as waitpid gave it, once DONE */
};

struct job {
  int id;
  pid_t pgid;
  char *text;
  struct termios modes; /* the terminal as the job left it */
  bool has_modes;
  int nprocs;
  struct process procs[16];
  struct list_elem elem;
};

#define MAX_COMMANDS 16

/* The jobs, ordered by id; changed only with SIGCHLD blocked.  */
static struct list jobs;
static bool interactive;
static pid_t shell_pgid;
static int tty = -1;
static struct termios *shell_modes;

static bool
job_less (const struct list_elem *a, const struct list_elem *b, void *aux)
{
  (void)aux;
  return list_entry (a, struct job, elem)->id <
         list_entry (b, struct job, elem)->id;
}

/* Whether any process of JOB still runs, and whether all are done.  */
static bool
job_running (const struct job *j)
{
  for (int i = 0; i < j->nprocs; i++)
    if (j->procs[i].state == RUNNING)
      return true;
  return false;
}

static bool
job_done (const struct job *j)
{
  for (int i = 0; i < j->nprocs; i++)
    if (j->procs[i].state != DONE)
      return false;
  return true;
}

/* Reaps every child that changed state and records it in the job table.  */
static void
on_sigchld (int sig, siginfo_t *info, void *context)
{
  (void)sig, (void)info, (void)context;
  int saved = errno, status;
  pid_t pid;
  while ((pid = waitpid (-1, &status, WNOHANG | WUNTRACED | WCONTINUED)) > 0)
    for (struct list_elem *e = list_begin (&jobs); e != list_end (&jobs);
         e = list_next (e)) {
      struct job *j = list_entry (e, struct job, elem);
      for (int i = 0; i < j->nprocs; i++)
        if (j->procs[i].pid == pid) {
          j->procs[i].state = WIFSTOPPED (status)     ? STOPPED
                              : WIFCONTINUED (status) ? RUNNING
                                                      : DONE;
          if (j->procs[i].state == DONE)
            j->procs[i].status = status;
        }
    }
  errno = saved;
}

/* Waits, with SIGCHLD blocked by the caller, until the handler has seen
   another child change state.  */
static void
wait_for_sigchld (void)
{
  sigset_t mask;
  sigprocmask (SIG_BLOCK, NULL, &mask);
  sigdelset (&mask, SIGCHLD);
  sigsuspend (&mask);
}

/* The signal that ended J, as other shells report it: the first of its
   processes killed by one (SIGPIPE, which a pipeline's writer gets when
   its reader is gone, is no news); 0 when none was.  */
static int
ending_signal (const struct job *j)
{
  for (int i = 0; i < j->nprocs; i++) {
    int status = j->procs[i].status;
    if (j->procs[i].state == DONE && WIFSIGNALED (status) &&
        WTERMSIG (status) != SIGPIPE)
      return WTERMSIG (status);
  }
  return 0;
}

/* How J ended, for a report: "Done", or the signal's description, e.g.
   "Segmentation fault (core dumped)", "Terminated", "Killed".  */
static const char *
ending (const struct job *j, char *buf, size_t size)
{
  int sig = ending_signal (j);
  if (sig == 0)
    return "Done";
  bool core = false;
  for (int i = 0; i < j->nprocs; i++)
    core = core || (WIFSIGNALED (j->procs[i].status) &&
                    WTERMSIG (j->procs[i].status) == sig &&
                    WCOREDUMP (j->procs[i].status));
  snprintf (buf, size, "%s%s", strsignal (sig), core ? " (core dumped)" : "");
  return buf;
}

static void
remove_job (struct job *j)
{
  list_remove (&j->elem);
  free (j->text);
  free (j);
}

/* The job ARG names (%N or N), or the newest without one; NULL, reported,
   when there is no such job.  */
static struct job *
find_job (const char *command, const char *arg)
{
  int id = 0;
  if (arg != NULL) {
    const char *digits = arg[0] == '%' ? arg + 1 : arg;
    char *end;
    long n = strtol (digits, &end, 10);
    if (*digits < '0' || *digits > '9' || *end != '\0' || n <= 0 ||
        n > 1000000) {
      char *name = shown (arg);
      fprintf (stderr, "kov-shell: %s: %s: no such job\n", command, name);
      free (name);
      return NULL;
    }
    id = (int)n;
  }
  struct job *found = NULL;
  for (struct list_elem *e = list_begin (&jobs); e != list_end (&jobs);
       e = list_next (e)) {
    struct job *j = list_entry (e, struct job, elem);
    if (id == 0 || j->id == id)
      found = j; /* without an argument: the newest */
  }
  if (found == NULL) {
    char *name = shown (arg != NULL ? arg : "current");
    fprintf (stderr, "kov-shell: %s: %s: no such job\n", command, name);
    free (name);
  }
  return found;
}

/* Gives the terminal to J, which runs, and waits until it stops or ends;
   then takes the terminal back.  SIGCHLD is blocked.  */
static void
wait_in_foreground (struct job *j)
{
  while (job_running (j))
    wait_for_sigchld ();
  if (interactive) {
    if (tcsetpgrp (tty, shell_pgid) != 0)
      kov_sys_error ("kov-shell: tcsetpgrp: ");
    kov_sys_tty_save (&j->modes);
    j->has_modes = true;
    kov_sys_tty_restore (shell_modes);
  }
  if (job_done (j)) {
    /* After ^C the prompt starts a line of its own; any other signal that
       ended the job is reported at once.  */
    char buf[128];
    int sig = ending_signal (j);
    if (sig == SIGINT)
      putchar ('\n');
    else if (sig != 0)
      printf ("%s\n", ending (j, buf, sizeof buf));
    remove_job (j);
  } else
    printf ("\n[%d]+  Stopped  %s\n", j->id, j->text);
}

/* Continues J (in the foreground or not), SIGCHLD blocked.  */
static void
continue_job (struct job *j, bool foreground)
{
  if (job_done (j)) {
    /* It ended between the prompt and the command.  */
    char buf[128];
    fprintf (stderr, "kov-shell: %s: job %d has ended\n",
             foreground ? "fg" : "bg", j->id);
    printf ("[%d]+  %s  %s\n", j->id, ending (j, buf, sizeof buf), j->text);
    remove_job (j);
    return;
  }
  if (foreground && interactive) {
    if (j->has_modes)
      kov_sys_tty_restore (&j->modes);
    if (tcsetpgrp (tty, j->pgid) != 0)
      kov_sys_error ("kov-shell: tcsetpgrp: ");
  }
  for (int i = 0; i < j->nprocs; i++)
    if (j->procs[i].state == STOPPED)
      j->procs[i].state = RUNNING;
  if (kill (-j->pgid, SIGCONT) != 0)
    kov_sys_error ("kov-shell: kill: ");
  printf ("%s%s\n", j->text, foreground ? "" : " &");
  fflush (stdout);
  if (foreground)
    wait_in_foreground (j);
}

/* Reports the background jobs that have ended, and forgets them.  */
static void
report_done_jobs (void)
{
  kov_signal_block (SIGCHLD);
  for (struct list_elem *e = list_begin (&jobs); e != list_end (&jobs);) {
    struct job *j = list_entry (e, struct job, elem);
    e = list_next (e);
    if (job_done (j)) {
      char buf[128];
      printf ("[%d]+  %s  %s\n", j->id, ending (j, buf, sizeof buf), j->text);
      remove_job (j);
    }
  }
  kov_signal_unblock (SIGCHLD);
}

/* ---- Running ---- */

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

/* Whether the shell may leave: with stopped jobs it warns once and stays;
   asked again at once (no other command between), it leaves, and the
   stopped jobs get SIGHUP and SIGCONT, as other shells send them.  */
static bool warned_of_stopped;
static bool may_leave (void);

static const char *const builtins[] = {"exit", "cd",   "jobs", "fg",
                                       "bg",   "kill", "wait"};

static const struct {
  const char *name;
  int number;
} signal_names[] = {
    {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"ABRT", SIGABRT},
    {"KILL", SIGKILL}, {"USR1", SIGUSR1}, {"SEGV", SIGSEGV}, {"USR2", SIGUSR2},
    {"PIPE", SIGPIPE}, {"ALRM", SIGALRM}, {"TERM", SIGTERM}, {"CHLD", SIGCHLD},
    {"CONT", SIGCONT}, {"STOP", SIGSTOP}, {"TSTP", SIGTSTP}, {"TTIN", SIGTTIN},
    {"TTOU", SIGTTOU},
};

/* The signal SPEC names (TERM, SIGTERM or 15), or -1.  */
static int
signal_number (const char *spec)
{
  char *end;
  long n = strtol (spec, &end, 10);
  if (*spec >= '0' && *spec <= '9')
    return *end == '\0' && n >= 0 && n < 65 ? (int)n : -1;
  if (strncmp (spec, "SIG", 3) == 0)
    spec += 3;
  for (size_t i = 0; i < sizeof signal_names / sizeof *signal_names; i++)
    if (strcmp (spec, signal_names[i].name) == 0)
      return signal_names[i].number;
  return -1;
}

/* kill [-SIGNAL | -s SIGNAL] %JOB|PID...: the signal (TERM by default) to a
   job's process group or to a process.  */
static void
kill_builtin (char **argv)
{
  int sig = SIGTERM;
  char **arg = argv + 1;
  if (*arg != NULL && strcmp (*arg, "-s") == 0 && arg[1] != NULL)
    sig = signal_number (*++arg), arg++;
  else if (*arg != NULL && (*arg)[0] == '-')
    sig = signal_number (*arg++ + 1);
  if (sig < 0) {
    char *name = shown (arg[-1]);
    fprintf (stderr, "kov-shell: kill: %s: no such signal\n", name);
    free (name);
    return;
  }
  if (*arg == NULL)
    fprintf (stderr, "kov-shell: kill: usage: kill [-SIGNAL] %%JOB|PID...\n");
  for (; *arg != NULL; arg++) {
    pid_t target;
    if ((*arg)[0] == '%') {
      /* A job's process group; without job control its jobs have none, and
         each process gets the signal.  */
      kov_signal_block (SIGCHLD);
      struct job *j = find_job ("kill", *arg);
      int failed = 0;
      if (j != NULL && interactive)
        failed = kill (-j->pgid, sig) != 0;
      for (int i = 0; j != NULL && !interactive && i < j->nprocs; i++)
        if (j->procs[i].state != DONE)
          failed = failed || kill (j->procs[i].pid, sig) != 0;
      kov_signal_unblock (SIGCHLD);
      if (failed) {
        char *name = shown (*arg);
        kov_sys_error ("kov-shell: kill: %s: ", name);
        free (name);
      }
      continue;
    } else {
      char *end;
      long pid = strtol (*arg, &end, 10);
      if (**arg < '0' || **arg > '9' || *end != '\0' || pid <= 0) {
        char *name = shown (*arg);
        fprintf (stderr, "kov-shell: kill: %s: not a job or process id\n",
                 name);
        free (name);
        continue;
      }
      target = (pid_t)pid;
    }
    if (kill (target, sig) != 0) {
      char *name = shown (*arg);
      kov_sys_error ("kov-shell: kill: %s: ", name);
      free (name);
    }
  }
}

/* wait [%JOB...]: until the jobs named (all without a name) no longer run,
   ended or stopped.  */
static void
wait_builtin (char **argv)
{
  kov_signal_block (SIGCHLD);
  for (;;) {
    bool running = false;
    if (argv[1] == NULL) {
      for (struct list_elem *e = list_begin (&jobs); e != list_end (&jobs);
           e = list_next (e))
        running = running || job_running (list_entry (e, struct job, elem));
    } else
      for (char **arg = argv + 1; *arg != NULL; arg++) {
        struct job *j = find_job ("wait", *arg);
        running = running || (j != NULL && job_running (j));
      }
    if (!running)
      break;
    wait_for_sigchld ();
  }
  kov_signal_unblock (SIGCHLD);
}

static bool
is_builtin (const char *name)
{
  for (size_t i = 0; i < sizeof builtins / sizeof *builtins; i++)
    if (strcmp (name, builtins[i]) == 0)
      return true;
  return false;
}

/* A built-in command, or false.  */
static bool
builtin (char **argv)
{
  if (strcmp (argv[0], "exit") == 0) {
    if (may_leave ())
      exit (argv[1] != NULL ? atoi (argv[1]) : 0);
    return true;
  }
  if (strcmp (argv[0], "cd") == 0) {
    if (argv[1] != NULL && argv[2] != NULL) {
      fprintf (stderr, "kov-shell: cd: too many arguments\n");
      return true;
    }
    const char *dir = argv[1] != NULL ? argv[1] : getenv ("HOME");
    if (dir != NULL && chdir (dir) != 0) {
      char *name = shown (dir);
      kov_sys_error ("kov-shell: cd: %s: ", name);
      free (name);
    }
    return true;
  }
  if (strcmp (argv[0], "jobs") == 0) {
    kov_signal_block (SIGCHLD);
    for (struct list_elem *e = list_begin (&jobs); e != list_end (&jobs);
         e = list_next (e)) {
      struct job *j = list_entry (e, struct job, elem);
      char buf[128];
      printf ("[%d]  %s  %s\n", j->id,
              job_done (j)      ? ending (j, buf, sizeof buf)
              : job_running (j) ? "Running"
                                : "Stopped",
              j->text);
    }
    kov_signal_unblock (SIGCHLD);
    return true;
  }
  if (strcmp (argv[0], "kill") == 0) {
    kill_builtin (argv);
    return true;
  }
  if (strcmp (argv[0], "wait") == 0) {
    wait_builtin (argv);
    return true;
  }
  bool fg = strcmp (argv[0], "fg") == 0;
  if (fg || strcmp (argv[0], "bg") == 0) {
    kov_signal_block (SIGCHLD);
    struct job *j = find_job (argv[0], argv[1]);
    if (j != NULL)
      continue_job (j, fg);
    kov_signal_unblock (SIGCHLD);
    return true;
  }
  return false;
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

static bool
may_leave (void)
{
  bool stopped = false;
  kov_signal_block (SIGCHLD);
  for (struct list_elem *e = list_begin (&jobs); e != list_end (&jobs);
       e = list_next (e)) {
    struct job *j = list_entry (e, struct job, elem);
    stopped = stopped || (!job_running (j) && !job_done (j));
  }
  if (stopped && !warned_of_stopped) {
    kov_signal_unblock (SIGCHLD);
    printf ("There are stopped jobs.\n");
    warned_of_stopped = true;
    return false;
  }
  for (struct list_elem *e = list_begin (&jobs); e != list_end (&jobs);
       e = list_next (e)) {
    struct job *j = list_entry (e, struct job, elem);
    if (!job_running (j) && !job_done (j)) {
      kill (-j->pgid, SIGHUP);
      kill (-j->pgid, SIGCONT);
    }
  }
  kov_signal_unblock (SIGCHLD);
  return true;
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
