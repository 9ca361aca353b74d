/* kov-shell's jobs: the job table (the module's list library), SIGCHLD,
   the foreground and background, and how jobs ended.  */
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE /* WCOREDUMP */
#include "shell.h"

/* The jobs, ordered by id; changed only with SIGCHLD blocked.  */
struct list jobs;
bool interactive;
pid_t shell_pgid;
int tty = -1;
struct termios *shell_modes;
bool warned_of_stopped;
volatile sig_atomic_t interrupted;

bool
job_less (const struct list_elem *a, const struct list_elem *b, void *aux)
{
  (void)aux;
  return list_entry (a, struct job, elem)->id <
         list_entry (b, struct job, elem)->id;
}

static bool
any_process_in (const struct job *j, enum state state)
{
  for (size_t i = 0; i < j->nprocs; i++)
    if (j->procs[i].state == state)
      return true;
  return false;
}

/* Whether any process of J still runs, whether any is stopped, and whether
   all are done.  */
bool
job_running (const struct job *j)
{
  return any_process_in (j, RUNNING);
}

bool
job_stopped (const struct job *j)
{
  return any_process_in (j, STOPPED);
}

bool
job_done (const struct job *j)
{
  for (size_t i = 0; i < j->nprocs; i++)
    if (j->procs[i].state != DONE)
      return false;
  return true;
}

/* Reaps every child that changed state and records it in the job table.  */
void
on_sigchld (int sig, siginfo_t *info, void *context)
{
  (void)sig, (void)info, (void)context;
  int saved = errno, status;
  pid_t pid;
  while ((pid = waitpid (-1, &status, WNOHANG | WUNTRACED | WCONTINUED)) > 0)
    for (struct list_elem *e = list_begin (&jobs); e != list_end (&jobs);
         e = list_next (e)) {
      struct job *j = list_entry (e, struct job, elem);
      for (size_t i = 0; i < j->nprocs; i++)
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

/* Waits, with SIGCHLD blocked by the caller, until a child has changed
   state or ^C has come (SIGINT, blocked in an interactive shell, is
   unblocked while it waits).  */
void
wait_for_signal (void)
{
  sigset_t mask;
  sigprocmask (SIG_BLOCK, NULL, &mask);
  sigdelset (&mask, SIGCHLD);
  sigdelset (&mask, SIGINT);
  sigsuspend (&mask);
}

/* The signal that ended J, as other shells report it: the first of its
   processes killed by one (SIGPIPE, which a pipeline's writer gets when
   its reader is gone, is no news); 0 when none was.  */
static int
ending_signal (const struct job *j)
{
  for (size_t i = 0; i < j->nprocs; i++) {
    int status = j->procs[i].status;
    if (j->procs[i].state == DONE && WIFSIGNALED (status) &&
        WTERMSIG (status) != SIGPIPE)
      return WTERMSIG (status);
  }
  return 0;
}

/* How J ended, for a report: "Done", or the signal's description, e.g.
   "Segmentation fault (core dumped)", "Terminated", "Killed".  */
const char *
ending (const struct job *j, char *buf, size_t size)
{
  int sig = ending_signal (j);
  if (sig == 0)
    return "Done";
  bool core = false;
  for (size_t i = 0; i < j->nprocs; i++)
    core = core || (WIFSIGNALED (j->procs[i].status) &&
                    WTERMSIG (j->procs[i].status) == sig &&
                    WCOREDUMP (j->procs[i].status));
  snprintf (buf, size, "%s%s", strsignal (sig), core ? " (core dumped)" : "");
  return buf;
}

/* Takes J out of the table and frees it.  */
void
remove_job (struct job *j)
{
  list_remove (&j->elem);
  free (j->procs);
  free (j->text);
  free (j);
}

/* The job ARG names (%N or N), or the newest without one; NULL, reported,
   when there is no such job.  */
struct job *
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
void
wait_in_foreground (struct job *j)
{
  while (job_running (j))
    wait_for_signal ();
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
void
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
  for (size_t i = 0; i < j->nprocs; i++)
    if (j->procs[i].state == STOPPED)
      j->procs[i].state = RUNNING;
  if (kill (-j->pgid, SIGCONT) != 0)
    kov_sys_error ("kov-shell: kill: ");
  printf ("%s%s\n", j->text, foreground ? "" : " &");
  fflush (stdout);
  if (foreground)
    wait_in_foreground (j);
}

/* Reports the background jobs that have ended, and forgets them; without
   job control there is no report, as in other shells.  */
void
report_done_jobs (void)
{
  kov_signal_block (SIGCHLD);
  for (struct list_elem *e = list_begin (&jobs); e != list_end (&jobs);) {
    struct job *j = list_entry (e, struct job, elem);
    e = list_next (e);
    if (job_done (j)) {
      char buf[128];
      if (interactive)
        printf ("[%d]+  %s  %s\n", j->id, ending (j, buf, sizeof buf), j->text);
      remove_job (j);
    }
  }
  kov_signal_unblock (SIGCHLD);
}

bool
may_leave (void)
{
  bool stopped = false;
  kov_signal_block (SIGCHLD);
  for (struct list_elem *e = list_begin (&jobs); e != list_end (&jobs);
       e = list_next (e)) {
    struct job *j = list_entry (e, struct job, elem);
    stopped = stopped || (!job_running (j) && job_stopped (j));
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
    if (!job_running (j) && job_stopped (j)) {
      kill (-j->pgid, SIGHUP);
      kill (-j->pgid, SIGCONT);
    }
  }
  kov_signal_unblock (SIGCHLD);
  return true;
}
