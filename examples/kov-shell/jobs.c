/* kov-shell's jobs: the job table (the module's list library), SIGCHLD and
   SIGHUP, the foreground and background, and the one place that says how
   a job stands or ended.  */
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE /* WCOREDUMP */
#include "shell.h"

#undef NDEBUG /* the checks stay in every build */
#include <assert.h>

struct list jobs;
bool interactive;
pid_t shell_pgid;
int tty = -1;
struct termios *shell_modes;
bool warned_of_stopped;
volatile sig_atomic_t interrupted;

pid_t original_pgrp = -1;

/* The clock of the jobs' stamps.  */
static unsigned long stamps;

static int lock_depth;
#define assert_locked() assert (lock_depth > 0)

void
jobs_lock (void)
{
  if (lock_depth++ == 0) {
    kov_signal_block (SIGCHLD);
    kov_signal_block (SIGHUP);
  }
}

void
jobs_unlock (void)
{
  assert_locked ();
  if (--lock_depth == 0) {
    kov_signal_unblock (SIGHUP);
    kov_signal_unblock (SIGCHLD);
  }
}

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

/* The process whose status stands for J's: the first one stopped while
   any is, or else the last, as POSIX has a pipeline's status.  */
static const struct process *
telling (const struct job *j)
{
  for (size_t i = 0; i < j->nprocs; i++)
    if (j->procs[i].state == STOPPED)
      return &j->procs[i];
  return &j->procs[j->nprocs - 1];
}

int
job_status (const struct job *j)
{
  int status = telling (j)->status;
  if (WIFSTOPPED (status))
    return 128 + WSTOPSIG (status);
  if (WIFSIGNALED (status))
    return 128 + WTERMSIG (status);
  return WEXITSTATUS (status);
}

/* How J stands, as bash words it: "Running", "Stopped", "Done", "Exit 3",
   or the description of the signal that ended it ("Terminated",
   "Segmentation fault (core dumped)").  */
static const char *
status_text (const struct job *j, char *buf, size_t size)
{
  if (job_running (j))
    return "Running";
  if (job_stopped (j))
    return "Stopped";
  int status = telling (j)->status;
  if (WIFSIGNALED (status))
    snprintf (buf, size, "%s%s", strsignal (WTERMSIG (status)),
              WCOREDUMP (status) ? " (core dumped)" : "");
  else if (WEXITSTATUS (status) != 0)
    snprintf (buf, size, "Exit %d", WEXITSTATUS (status));
  else
    return "Done";
  return buf;
}

/* The current job (+): the newest stopped one, or the newest when none is
   stopped; and the previous one (-), the next by the same rule.  */
static bool
ranks_before (const struct job *a, const struct job *b)
{
  bool sa = job_stopped (a), sb = job_stopped (b);
  return sa != sb ? sa : a->stamp > b->stamp;
}

static const struct job *
ranked (const struct job *after)
{
  const struct job *best = NULL;
  struct job *j;
  FOR_EACH_JOB (j, next)
    if (j != after && (after == NULL || ranks_before (after, j)) &&
        (best == NULL || ranks_before (j, best)))
      best = j;
  return best;
}

void
print_job (FILE *to, const struct job *j)
{
  const struct job *current = ranked (NULL);
  char mark = j == current                               ? '+'
              : current != NULL && j == ranked (current) ? '-'
                                                         : ' ';
  char buf[128];
  fprintf (to, "[%d]%c  %-24s%s%s\n", j->id, mark,
           status_text (j, buf, sizeof buf), j->text,
           job_running (j) ? " &" : "");
}

/* Reaps every child that changed state and records it in the job table.  */
void
on_sigchld (int sig, siginfo_t *info, void *context)
{
  (void)sig, (void)info, (void)context;
  int saved = errno, status;
  pid_t pid;
  while ((pid = waitpid (-1, &status, WNOHANG | WUNTRACED | WCONTINUED)) > 0) {
    struct job *j;
    FOR_EACH_JOB (j, next)
      for (size_t i = 0; i < j->nprocs; i++)
        if (j->procs[i].pid == pid) {
          struct process *p = &j->procs[i];
          p->state = WIFSTOPPED (status)     ? STOPPED
                     : WIFCONTINUED (status) ? RUNNING
                                             : DONE;
          if (!WIFCONTINUED (status))
            p->status = status;
          if (p->state == STOPPED) {
            j->stamp = ++stamps;
            j->stop_reported = false;
          }
        }
  }
  errno = saved;
}

void
leave_terminal (void)
{
  if (!interactive)
    return;
  tcsetattr (tty, TCSADRAIN, shell_modes);
  if (original_pgrp > 0)
    tcsetpgrp (tty, original_pgrp);
}

/* The terminal is gone: every job hears of it, as from a shell that had
   logged out, and the shell ends as the signal would have ended it.  Only
   installed with job control, so that every job has a group of its own;
   it runs only where the table is not locked.  */
void
on_sighup (int sig)
{
  struct job *j;
  FOR_EACH_JOB (j, next)
    if (!job_done (j)) {
      signal_group (j, SIGHUP);
      signal_group (j, SIGCONT);
    }
  leave_terminal ();
  signal (sig, SIG_DFL);
  sigset_t set;
  sigemptyset (&set);
  sigaddset (&set, sig);
  sigprocmask (SIG_UNBLOCK, &set, NULL);
  raise (sig);
  _exit (128 + sig);
}

void
wait_for_signal (void)
{
  sigset_t mask;
  sigprocmask (SIG_BLOCK, NULL, &mask);
  sigdelset (&mask, SIGCHLD);
  sigdelset (&mask, SIGHUP);
  sigdelset (&mask, SIGINT);
  sigsuspend (&mask);
}

struct job *
new_job (const char *text, size_t nprocs)
{
  struct job *j = calloc (1, sizeof *j);
  if (j == NULL || (j->text = shown (text)) == NULL ||
      (j->procs = calloc (nprocs, sizeof *j->procs)) == NULL) {
    kov_sys_error ("kov-shell: ");
    if (j != NULL)
      free_job (j);
    return NULL;
  }
  return j;
}

void
add_job (struct job *j)
{
  assert_locked ();
  /* The smallest free id: the table is ordered by id.  */
  j->id = 1;
  struct job *other;
  FOR_EACH_JOB (other, next)
    if (other->id == j->id)
      j->id++;
  j->stamp = ++stamps;
  list_insert_ordered (&jobs, &j->elem, job_less, NULL);
}

bool
signal_group (const struct job *j, int sig)
{
  /* kill (-0) would be the shell's own group.  */
  assert (interactive && j->pgid > 0);
  return kill (-j->pgid, sig) == 0;
}

/* Takes J out of the table and frees it.  */
void
remove_job (struct job *j)
{
  list_remove (&j->elem);
  free_job (j);
}

void
free_job (struct job *j)
{
  free (j->procs);
  free (j->text);
  free (j);
}

/* The job ARG names (%N, N, %+ or %% for the current job, %- for the
   previous one), or the current job without one; NULL, reported, when
   there is no such job.  */
struct job *
find_job (const char *command, const char *arg)
{
  struct job *found = NULL;
  if (arg == NULL || strcmp (arg, "%+") == 0 || strcmp (arg, "%%") == 0)
    found = (struct job *)ranked (NULL);
  else if (strcmp (arg, "%-") == 0) {
    const struct job *current = ranked (NULL);
    found = current != NULL ? (struct job *)ranked (current) : NULL;
  } else {
    const char *digits = arg[0] == '%' ? arg + 1 : arg;
    char *end;
    long n = strtol (digits, &end, 10);
    bool number = *digits >= '0' && *digits <= '9' && *end == '\0' && n > 0 &&
                  n <= 1000000;
    struct job *j;
    FOR_EACH_JOB (j, next)
      if (number && j->id == n)
        found = j;
  }
  if (found == NULL) {
    char *name = shown (arg != NULL ? arg : "current");
    fprintf (stderr, "kov-shell: %s: %s: no such job\n", command, name);
    free (name);
  }
  return found;
}

int
wait_in_foreground (struct job *j)
{
  assert_locked ();
  /* Without job control a job that stops is waited for still: it has no
     group of its own to be continued as a job, and may be continued from
     outside.  */
  while (interactive ? job_running (j) : !job_done (j))
    wait_for_signal ();
  if (interactive) {
    if (tcsetpgrp (tty, shell_pgid) != 0)
      kov_sys_error ("kov-shell: tcsetpgrp: ");
    kov_sys_tty_save (&j->modes);
    j->has_modes = true;
    kov_sys_tty_restore (shell_modes);
  }
  int status = job_status (j);
  if (job_done (j)) {
    /* After ^C the prompt starts a line of its own (a script is not told);
       any other signal that ended the job is reported at once, but
       SIGPIPE, which a writer gets when its reader is gone: no news.  */
    int last = telling (j)->status;
    if (WIFSIGNALED (last) && WTERMSIG (last) == SIGINT) {
      if (interactive)
        fputc ('\n', stderr);
    } else if (WIFSIGNALED (last) && WTERMSIG (last) != SIGPIPE) {
      char buf[128];
      fprintf (stderr, "%s\n", status_text (j, buf, sizeof buf));
    }
    remove_job (j);
  } else {
    fputc ('\n', stderr);
    print_job (stderr, j);
    j->stop_reported = true;
  }
  return status;
}

/* Continues J (in the foreground or not), and returns the status, as fg
   and bg do.  */
int
continue_job (struct job *j, bool foreground)
{
  assert_locked ();
  if (job_done (j)) {
    /* It ended between the prompt and the command.  */
    fprintf (stderr, "kov-shell: %s: job %d has ended\n",
             foreground ? "fg" : "bg", j->id);
    print_job (stderr, j);
    remove_job (j);
    return 1;
  }
  if (foreground && j->has_modes)
    kov_sys_tty_restore (&j->modes);
  if (foreground && tcsetpgrp (tty, j->pgid) != 0)
    kov_sys_error ("kov-shell: tcsetpgrp: ");
  for (size_t i = 0; i < j->nprocs; i++)
    if (j->procs[i].state == STOPPED)
      j->procs[i].state = RUNNING;
  j->stamp = ++stamps;
  if (!signal_group (j, SIGCONT))
    kov_sys_error ("kov-shell: kill: ");
  if (foreground)
    printf ("%s\n", j->text);
  else
    printf ("[%d]+ %s &\n", j->id, j->text);
  fflush (stdout);
  return foreground ? wait_in_foreground (j) : 0;
}

void
report_jobs (void)
{
  jobs_lock ();
  struct job *j;
  FOR_EACH_JOB (j, next)
    if (interactive && job_done (j)) {
      print_job (stderr, j);
      remove_job (j);
    } else if (interactive && !job_running (j) && !j->stop_reported) {
      fputc ('\n', stderr);
      print_job (stderr, j);
      j->stop_reported = true;
    }
  jobs_unlock ();
}

/* Whether the shell may leave: with job control, not while jobs are
   stopped unless exit has just warned of them, and then they get SIGHUP
   and SIGCONT.  Without, it leaves whatever the jobs.  */
bool
may_leave (void)
{
  if (!interactive)
    return true;
  jobs_lock ();
  bool stopped = false;
  struct job *j;
  FOR_EACH_JOB (j, next)
    stopped = stopped || (!job_running (j) && job_stopped (j));
  if (stopped && !warned_of_stopped) {
    fprintf (stderr, "There are stopped jobs.\n");
    warned_of_stopped = true;
    jobs_unlock ();
    return false;
  }
  FOR_EACH_JOB (j, next)
    if (!job_running (j) && job_stopped (j)) {
      signal_group (j, SIGHUP);
      signal_group (j, SIGCONT);
    }
  jobs_unlock ();
  return true;
}
