/* kov-shell's built-in commands: cd, jobs, fg, bg, kill, wait and exit.  */
#define _POSIX_C_SOURCE 200809L
#include "shell.h"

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

/* Reports that COMMAND takes no ARG: "kov-shell: COMMAND: ARG: WHAT".  */
static void
refuse (const char *command, const char *arg, const char *what)
{
  char *name = shown (arg);
  fprintf (stderr, "kov-shell: %s: %s: %s\n", command, name, what);
  free (name);
}

/* The number TEXT is when it is decimal digits alone (with an optional sign
   when SIGNED), within [MIN, MAX], into *N; false when it is anything
   else, too large for a long included.  */
static bool
decimal (const char *text, bool with_sign, long min, long max, long *n)
{
  const char *digits = text;
  if (with_sign && (*digits == '-' || *digits == '+'))
    digits++;
  if (*digits < '0' || *digits > '9')
    return false;
  char *end;
  errno = 0;
  *n = strtol (text, &end, 10);
  return errno != ERANGE && *end == '\0' && *n >= min && *n <= max;
}

/* The signal NAME stands for (TERM, SIGTERM or 15), or -1.  */
static int
signal_number (const char *name)
{
  long n;
  if (*name >= '0' && *name <= '9')
    return decimal (name, false, 0, 64, &n) ? (int)n : -1;
  if (strncmp (name, "SIG", 3) == 0)
    name += 3;
  for (size_t i = 0; i < sizeof signal_names / sizeof *signal_names; i++)
    if (strcmp (name, signal_names[i].name) == 0)
      return signal_names[i].number;
  return -1;
}

/* The process ARG names: a positive decimal number that fits pid_t, or 0.
   Anything else would be a process group or every process to kill().  */
static pid_t
process_id (const char *arg)
{
  long n;
  if (!decimal (arg, false, 1, LONG_MAX, &n) || (pid_t)n != n)
    return 0;
  return (pid_t)n;
}

/* Sends SIG to job J: to its process group, or without job control, where
   it has none, to each of its processes.  A stopped job that is to end is
   continued too, as in bash, so that it does.  SIGCHLD is blocked.  */
static bool
signal_job (const struct job *j, int sig)
{
  bool sent = true;
  bool and_continue = job_stopped (j) && (sig == SIGTERM || sig == SIGHUP);
  if (interactive) {
    sent = kill (-j->pgid, sig) == 0;
    if (sent && and_continue)
      kill (-j->pgid, SIGCONT);
    return sent;
  }
  for (size_t i = 0; i < j->nprocs; i++)
    if (j->procs[i].state != DONE) {
      sent = kill (j->procs[i].pid, sig) == 0 && sent;
      if (and_continue)
        kill (j->procs[i].pid, SIGCONT);
    }
  return sent;
}

/* kill [-SIGNAL | -s SIGNAL] %JOB|PID...: the signal (TERM by default) to a
   job or to a process.  */
static void
kill_builtin (char **argv)
{
  int sig = SIGTERM;
  char **arg = argv + 1;
  if (*arg != NULL && strcmp (*arg, "-s") == 0 && arg[1] != NULL) {
    sig = signal_number (arg[1]);
    arg += 2;
  } else if (*arg != NULL && (*arg)[0] == '-') {
    sig = signal_number (*arg + 1);
    arg++;
  }
  if (sig < 0) {
    char *name = shown (arg[-1]);
    fprintf (stderr, "kov-shell: kill: %s: no such signal\n", name);
    free (name);
    return;
  }
  if (*arg == NULL)
    fprintf (stderr, "kov-shell: kill: usage: kill [-SIGNAL] %%JOB|PID...\n");
  for (; *arg != NULL; arg++) {
    bool sent;
    if ((*arg)[0] == '%') {
      kov_signal_block (SIGCHLD);
      struct job *j = find_job ("kill", *arg);
      sent = j == NULL || signal_job (j, sig);
      kov_signal_unblock (SIGCHLD);
    } else {
      pid_t pid = process_id (*arg);
      if (pid == 0) {
        refuse ("kill", *arg, "arguments must be process or job IDs");
        continue;
      }
      sent = kill (pid, sig) == 0;
    }
    if (!sent) {
      char *name = shown (*arg);
      kov_sys_error ("kov-shell: kill: %s: ", name);
      free (name);
    }
  }
}

/* wait [%JOB...]: until the jobs named (all without a name) no longer run,
   ended or stopped, or until ^C.  */
static void
wait_builtin (char **argv)
{
  kov_signal_block (SIGCHLD);
  /* Each job named is looked up, and an unknown one reported, once.  */
  size_t n = 0;
  while (argv[n + 1] != NULL)
    n++;
  struct job **named = grow (NULL, n + 1, sizeof *named);
  for (size_t i = 0; i < n; i++)
    named[i] = find_job ("wait", argv[i + 1]);
  interrupted = 0;
  for (;;) {
    bool running = false;
    if (n == 0)
      for (struct list_elem *e = list_begin (&jobs); e != list_end (&jobs);
           e = list_next (e))
        running = running || job_running (list_entry (e, struct job, elem));
    for (size_t i = 0; i < n; i++)
      running = running || (named[i] != NULL && job_running (named[i]));
    if (!running)
      break;
    if (interrupted) {
      interrupted = 0;
      fputc ('\n', stderr);
      break;
    }
    wait_for_signal ();
  }
  free (named);
  kov_signal_unblock (SIGCHLD);
}

/* exit [STATUS]: leaves with STATUS (0 without one) modulo 256, unless
   there are stopped jobs and exit has not just warned of them.  */
static void
exit_builtin (char **argv)
{
  long status = 0;
  if (argv[1] != NULL &&
      !decimal (argv[1], true, LONG_MIN, LONG_MAX, &status)) {
    refuse ("exit", argv[1], "numeric argument required");
    status = 2;
  } else if (argv[1] != NULL && argv[2] != NULL) {
    fprintf (stderr, "kov-shell: exit: too many arguments\n");
    return;
  }
  if (may_leave ())
    exit ((int)(status & 255));
}

static void
cd_builtin (char **argv)
{
  if (argv[1] != NULL && argv[2] != NULL) {
    fprintf (stderr, "kov-shell: cd: too many arguments\n");
    return;
  }
  const char *dir = argv[1] != NULL ? argv[1] : getenv ("HOME");
  if (dir != NULL && chdir (dir) != 0) {
    char *name = shown (dir);
    kov_sys_error ("kov-shell: cd: %s: ", name);
    free (name);
  }
}

/* jobs: each job's number, state and line.  A job that has ended is
   reported here once and forgotten.  */
static void
jobs_builtin (char **argv)
{
  (void)argv;
  kov_signal_block (SIGCHLD);
  for (struct list_elem *e = list_begin (&jobs); e != list_end (&jobs);) {
    struct job *j = list_entry (e, struct job, elem);
    e = list_next (e);
    char buf[128];
    printf ("[%d]  %s  %s\n", j->id,
            job_done (j)      ? ending (j, buf, sizeof buf)
            : job_running (j) ? "Running"
                              : "Stopped",
            j->text);
    if (job_done (j))
      remove_job (j);
  }
  kov_signal_unblock (SIGCHLD);
}

/* fg and bg [%JOB]: continue the job named (the newest without a name) in
   the foreground or the background.  */
static void
continue_builtin (char **argv)
{
  bool fg = strcmp (argv[0], "fg") == 0;
  if (!interactive) {
    fprintf (stderr, "kov-shell: %s: no job control\n", argv[0]);
    return;
  }
  kov_signal_block (SIGCHLD);
  struct job *j = find_job (argv[0], argv[1]);
  if (j != NULL)
    continue_job (j, fg);
  kov_signal_unblock (SIGCHLD);
}

static const struct {
  const char *name;
  builtin_fn *run;
} builtins[] = {
    {"bg", continue_builtin}, {"cd", cd_builtin},     {"exit", exit_builtin},
    {"fg", continue_builtin}, {"jobs", jobs_builtin}, {"kill", kill_builtin},
    {"wait", wait_builtin},
};

builtin_fn *
find_builtin (const char *name)
{
  for (size_t i = 0; i < sizeof builtins / sizeof *builtins; i++)
    if (strcmp (name, builtins[i].name) == 0)
      return builtins[i].run;
  return NULL;
}
