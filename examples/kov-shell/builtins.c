/* kov-shell's built-in commands: cd, jobs, fg, bg, kill, wait and exit.  */
#define _POSIX_C_SOURCE 200809L
#include "shell.h"

static const struct {
  const char *name;
  int number;
} signal_names[] = {
    {"HUP", SIGHUP},       {"INT", SIGINT},       {"QUIT", SIGQUIT},
    {"ILL", SIGILL},       {"TRAP", SIGTRAP},     {"ABRT", SIGABRT},
    {"IOT", SIGABRT},      {"BUS", SIGBUS},       {"FPE", SIGFPE},
    {"KILL", SIGKILL},     {"USR1", SIGUSR1},     {"SEGV", SIGSEGV},
    {"USR2", SIGUSR2},     {"PIPE", SIGPIPE},     {"ALRM", SIGALRM},
    {"TERM", SIGTERM},     {"CHLD", SIGCHLD},     {"CONT", SIGCONT},
    {"STOP", SIGSTOP},     {"TSTP", SIGTSTP},     {"TTIN", SIGTTIN},
    {"TTOU", SIGTTOU},     {"URG", SIGURG},       {"XCPU", SIGXCPU},
    {"XFSZ", SIGXFSZ},     {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF},
    {"WINCH", SIGWINCH},   {"IO", SIGIO},         {"POLL", SIGPOLL},
    {"SYS", SIGSYS},
#ifdef SIGSTKFLT
    {"STKFLT", SIGSTKFLT},
#endif
#ifdef SIGPWR
    {"PWR", SIGPWR},
#endif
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
   continued too, as in bash, so that it does: it runs again from here on
   (the wait that follows waits for its end).  */
static bool
signal_job (struct job *j, int sig)
{
  bool sent = true;
  bool and_continue = job_stopped (j) && (sig == SIGTERM || sig == SIGHUP);
  if (interactive)
    sent =
        signal_group (j, sig) && (!and_continue || signal_group (j, SIGCONT));
  else
    for (size_t i = 0; i < j->nprocs; i++)
      if (j->procs[i].state != DONE) {
        sent = kill (j->procs[i].pid, sig) == 0 && sent;
        if (and_continue)
          kill (j->procs[i].pid, SIGCONT);
      }
  if (sent && and_continue)
    for (size_t i = 0; i < j->nprocs; i++)
      if (j->procs[i].state == STOPPED)
        j->procs[i].state = RUNNING;
  return sent;
}

/* kill [-SIGNAL | -s SIGNAL] %JOB|PID...: the signal (TERM by default) to a
   job or to a process.  1 when any could not be signalled or the signal
   is wrong, 2 without a job or process, as in bash.  */
static int
kill_builtin (char **argv)
{
  int sig = SIGTERM;
  char **arg = argv + 1;
  if (*arg != NULL && strcmp (*arg, "-s") == 0) {
    if (arg[1] == NULL) {
      fprintf (stderr, "kov-shell: kill: -s: option requires an argument\n");
      return 1;
    }
    sig = signal_number (arg[1]);
    arg += 2;
  } else if (*arg != NULL && (*arg)[0] == '-') {
    sig = signal_number (*arg + 1);
    arg++;
  }
  if (sig < 0) {
    refuse ("kill", arg[-1], "no such signal");
    return 1;
  }
  if (*arg == NULL) {
    fprintf (stderr, "kov-shell: kill: usage: kill [-SIGNAL] %%JOB|PID...\n");
    return 2;
  }
  int status = 0;
  for (; *arg != NULL; arg++) {
    bool sent;
    if ((*arg)[0] == '%') {
      struct job *j = find_job ("kill", *arg);
      if (j == NULL) {
        status = 1;
        continue;
      }
      sent = signal_job (j, sig);
    } else {
      pid_t pid = process_id (*arg);
      if (pid == 0) {
        refuse ("kill", *arg, "arguments must be process or job IDs");
        status = 1;
        continue;
      }
      sent = kill (pid, sig) == 0;
    }
    if (!sent) {
      char *name = shown (*arg);
      kov_sys_error ("kov-shell: kill: %s: ", name);
      free (name);
      status = 1;
    }
  }
  return status;
}

/* wait [%JOB...]: until the jobs named (all without a name) no longer run,
   ended or stopped, or until ^C (status 130).  Without a name the status
   is 0; with names, the last job's, or 127 for one that is not known.
   Without job control the jobs waited for that have ended are forgotten;
   with it they are reported before the next prompt, as any other.  */
static int
wait_builtin (char **argv)
{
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
    struct job *j;
    if (n == 0)
      FOR_EACH_JOB (j, next)
        running = running || job_running (j);
    for (size_t i = 0; i < n; i++)
      running = running || (named[i] != NULL && job_running (named[i]));
    if (!running)
      break;
    if (interrupted) {
      interrupted = 0;
      fputc ('\n', stderr);
      free (named);
      return 130;
    }
    wait_for_signal ();
  }
  int status = 0;
  for (size_t i = 0; i < n; i++)
    status = named[i] != NULL ? job_status (named[i]) : 127;
  for (size_t i = 0; i < n && !interactive; i++) {
    struct job *j = named[i];
    if (j != NULL && job_done (j)) {
      for (size_t k = i; k < n; k++) /* named twice: forgotten once */
        if (named[k] == j)
          named[k] = NULL;
      remove_job (j);
    }
  }
  if (n == 0 && !interactive) {
    struct job *j;
    FOR_EACH_JOB (j, next)
      if (job_done (j))
        remove_job (j);
  }
  free (named);
  return status;
}

/* exit [STATUS]: leaves with STATUS (the last command's without one)
   modulo 256; with job control, not while there are stopped jobs unless
   exit has just warned of them.  */
static int
exit_builtin (char **argv)
{
  long status = last_status;
  if (argv[1] != NULL &&
      !decimal (argv[1], true, LONG_MIN, LONG_MAX, &status)) {
    refuse ("exit", argv[1], "numeric argument required");
    status = 2;
  } else if (argv[1] != NULL && argv[2] != NULL) {
    /* The shell stays, as bash does, and like bash fails: with the last
       status when that was a failure, else 1.  */
    fprintf (stderr, "kov-shell: exit: too many arguments\n");
    return last_status != 0 ? last_status : 1;
  }
  if (may_leave ())
    exit ((int)(status & 255));
  return 1;
}

/* cd [DIR]: to DIR, or $HOME; PWD and OLDPWD follow, for the commands the
   shell starts, as physical paths (as after bash's cd -P).  */
static int
cd_builtin (char **argv)
{
  if (argv[1] != NULL && argv[2] != NULL) {
    fprintf (stderr, "kov-shell: cd: too many arguments\n");
    return 1;
  }
  const char *dir = argv[1] != NULL ? argv[1] : getenv ("HOME");
  if (dir == NULL) {
    fprintf (stderr, "kov-shell: cd: HOME not set\n");
    return 1;
  }
  char *old = getcwd (NULL, 0);
  if (chdir (dir) != 0) {
    char *name = shown (dir);
    kov_sys_error ("kov-shell: cd: %s: ", name);
    free (name);
    free (old);
    return 1;
  }
  if (old != NULL)
    setenv ("OLDPWD", old, 1);
  free (old);
  set_pwd ();
  return 0;
}

void
set_pwd (void)
{
  char *now = getcwd (NULL, 0);
  if (now != NULL)
    setenv ("PWD", now, 1);
  else
    unsetenv ("PWD"); /* not to name another directory */
  free (now);
}

/* jobs: each job's number, state and line, as bash lays them out.  A job
   that has ended is reported here once and forgotten.  */
static int
jobs_builtin (char **argv)
{
  (void)argv;
  struct job *j;
  FOR_EACH_JOB (j, next) {
    print_job (stdout, j);
    j->stop_reported = true;
  }
  FOR_EACH_JOB (j, next)
    if (job_done (j))
      remove_job (j);
  return 0;
}

/* fg and bg [%JOB]: continue the job named (the current one without a
   name) in the foreground or the background.  */
static int
continue_builtin (char **argv)
{
  struct job *j = find_job (argv[0], argv[1]);
  return j != NULL ? continue_job (j, strcmp (argv[0], "fg") == 0) : 1;
}

static const struct builtin builtins[] = {
    {"bg", continue_builtin, RUNS_ALONE | JOB_CONTROL | LOCKS_JOBS},
    {"cd", cd_builtin, RUNS_ALONE},
    {"exit", exit_builtin, RUNS_ALONE},
    {"fg", continue_builtin, RUNS_ALONE | JOB_CONTROL | LOCKS_JOBS},
    {"jobs", jobs_builtin, RUNS_ALONE | LOCKS_JOBS},
    {"kill", kill_builtin, RUNS_ALONE | LOCKS_JOBS},
    {"wait", wait_builtin, RUNS_ALONE | LOCKS_JOBS},
};

const struct builtin *
find_builtin (const char *name)
{
  for (size_t i = 0; i < sizeof builtins / sizeof *builtins; i++)
    if (strcmp (name, builtins[i].name) == 0)
      return &builtins[i];
  return NULL;
}

int
run_builtin (const struct builtin *b, char **argv, bool alone)
{
  if ((b->needs & RUNS_ALONE) && !alone) {
    fprintf (stderr,
             "kov-shell: %s: a builtin runs alone, not in a pipeline, in "
             "the background or redirected\n",
             b->name);
    return 1;
  }
  if ((b->needs & JOB_CONTROL) && !interactive) {
    fprintf (stderr, "kov-shell: %s: no job control\n", b->name);
    return 1;
  }
  if (b->needs & LOCKS_JOBS)
    jobs_lock ();
  int status = b->run (argv);
  if (b->needs & LOCKS_JOBS)
    jobs_unlock ();
  return status;
}
