/* kov-shell's built-in commands: cd, jobs, fg, bg, kill, wait and exit.  */
#include "shell.h"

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

/* The signal NAME stands for (TERM, SIGTERM or 15), or -1.  */
static int
signal_number (const char *name)
{
  char *end;
  long n = strtol (name, &end, 10);
  if (*name >= '0' && *name <= '9')
    return *end == '\0' && n >= 0 && n < 65 ? (int)n : -1;
  if (strncmp (name, "SIG", 3) == 0)
    name += 3;
  for (size_t i = 0; i < sizeof signal_names / sizeof *signal_names; i++)
    if (strcmp (name, signal_names[i].name) == 0)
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

bool
is_builtin (const char *name)
{
  for (size_t i = 0; i < sizeof builtins / sizeof *builtins; i++)
    if (strcmp (name, builtins[i]) == 0)
      return true;
  return false;
}

/* A built-in command, or false.  */
bool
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
