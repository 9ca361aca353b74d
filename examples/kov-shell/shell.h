/* What the parts of kov-shell share: lines and words (words.c), jobs
   (jobs.c), the built-in commands (builtins.c) and running lines
   (main.c).  Each file defines the feature-test macros it needs before its
   first include.  */
#ifndef KOV_SHELL_H
#define KOV_SHELL_H

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

#include <kov/glob_plugin.h>
#include <kov/kov-sys-utils.h>
#include <kov/list.h>

/* ---- Lines and words (words.c) ---- */

/* A growing string.  */
struct buffer {
  char *text;
  size_t len, size;
};

void put (struct buffer *b, char c);
/* realloc that reports a failure and exits: the shell has no way to go on
   without the memory.  */
void *grow (void *block, size_t count, size_t size);

/* A redirection: descriptor FD to the file its word names.  */
struct redirection {
  int fd; /* 0 for <, 1 for > and >>, 2 for 2> and 2>> */
  bool append;
  char *word;      /* quoted for the hook, as the command's words are */
  uintptr_t given; /* the word's address when given to the hook */
  /* The word as a one-word command of its own, handed to the hook with the
     line's commands; and the word as typed, for messages.  */
  command_record file;
  char *typed;
};

/* One command of a line.  record.argv holds its words, quoted for the hook
   (see words.c): the very vector the hook takes, and after the hook what it
   made of them.  */
struct command {
  command_record record;
  size_t argc, size;
  /* The addresses of the words given to the hook, sorted: a word of the
     result at one of them is a word the hook kept.  */
  uintptr_t *given;
  /* In the order typed: they are performed in that order.  */
  struct redirection *redirs;
  size_t nredirs, redirs_size;
};

/* A line: its commands in pipeline order, any number of them.  */
struct line {
  struct command *cmds;
  size_t n, size;
  bool background;
};

/* TEXT as a message shows it, in a new block: control characters in caret
   notation.  */
char *shown (const char *text);
/* Removes the quoting the shell added for the hook, in place.  */
void unquote (char *word);
/* Splits TEXT into L's commands: 1 for a line of commands, 0 for an empty
   line, or -1 after a syntax error, which is reported.  */
int split (const char *text, struct line *l);
void free_line (struct line *l);

/* ---- Jobs (jobs.c) ---- */

enum state { RUNNING, STOPPED, DONE };

struct process {
  pid_t pid;
  enum state state;
  int status; /* as waitpid last gave it */
};

struct job {
  int id;
  pid_t pgid;           /* its own group with job control; 0 without */
  char *text;           /* the line, as a message shows it */
  struct termios modes; /* the terminal as the job left it */
  bool has_modes;
  /* When it was started, or last stopped: the newest stopped job is the
     current one (+), or the newest job when none is stopped.  */
  unsigned long stamp;
  bool stop_reported; /* its stop has been reported since it stopped */
  size_t nprocs;
  struct process *procs;
  struct list_elem elem;
};

/* The jobs, ordered by id.  Whether the shell does job control on a
   terminal (false when standard input is not its controlling terminal),
   its process group, the terminal, and the terminal's attributes for the
   shell.  */
extern struct list jobs;
extern bool interactive;
extern pid_t shell_pgid;
extern int tty;
extern struct termios *shell_modes;
/* The group that had the terminal when the shell started, to have it back
   when the shell leaves.  */
extern pid_t original_pgrp;
/* Whether exit has just warned of stopped jobs.  */
extern bool warned_of_stopped;
/* Set by ^C while the shell itself has the terminal.  */
extern volatile sig_atomic_t interrupted;

/* The job table is read and changed only between jobs_lock and
   jobs_unlock, which block SIGCHLD (whose handler records the children's
   changes) and SIGHUP (whose handler hangs the jobs up).  They nest: the
   signals are unblocked again by the outermost jobs_unlock alone.  */
void jobs_lock (void);
void jobs_unlock (void);

/* Every job J of the table in order; J may be removed on the way.  */
#define FOR_EACH_JOB(J, NEXT)                                                  \
  for (struct list_elem *NEXT = list_begin (&jobs);                            \
       NEXT != list_end (&jobs) && ((J) = list_entry (NEXT, struct job, elem), \
                                   NEXT = list_next (NEXT), 1);)

bool job_less (const struct list_elem *a, const struct list_elem *b, void *aux);
bool job_running (const struct job *j);
bool job_stopped (const struct job *j);
bool job_done (const struct job *j);
/* The shell's status for J, as $? would be: the last process's exit
   status, or 128 and the signal that ended or stopped it.  */
int job_status (const struct job *j);
void on_sigchld (int sig, siginfo_t *info, void *context);
/* Hangs every job up, with SIGHUP and SIGCONT, gives the terminal back and
   ends the shell by SIGHUP.  */
void on_sighup (int sig);
/* Gives the terminal back to the group that had it, with the attributes
   the shell found (async-signal-safe).  */
void leave_terminal (void);
/* Waits, jobs locked, until a child has changed state or ^C has come.  */
void wait_for_signal (void);
/* A new job for TEXT of NPROCS processes, not yet in the table; NULL,
   reported, when there is no memory.  */
struct job *new_job (const char *text, size_t nprocs);
/* Gives J the smallest free id and puts it in the table.  */
void add_job (struct job *j);
struct job *find_job (const char *command, const char *arg);
/* Waits until foreground job J no longer runs (with job control) or has
   ended (without), reports how it stopped or ended, and returns its
   status.  */
int wait_in_foreground (struct job *j);
int continue_job (struct job *j, bool foreground);
void remove_job (struct job *j);
/* Frees J, in the table or not (a job never added, or half made).  */
void free_job (struct job *j);
/* Sends SIG to J's process group, which it has with job control only.  */
bool signal_group (const struct job *j, int sig);
/* "[N]+  STATUS  TEXT" as jobs and the notices show J.  */
void print_job (FILE *to, const struct job *j);
/* Reports the jobs that stopped or ended since the last report (with job
   control only) and forgets those that ended.  */
void report_jobs (void);
bool may_leave (void);

/* ---- Built-in commands (builtins.c) ---- */

/* What a built-in needs, which run_builtin enforces.  */
enum {
  RUNS_ALONE = 1,  /* not in a pipeline, in the background or redirected */
  JOB_CONTROL = 2, /* a terminal to do job control on */
  LOCKS_JOBS = 4,  /* runs with the job table locked */
};

struct builtin {
  const char *name;
  int (*run) (char **argv); /* returns the command's status */
  unsigned needs;
};

/* The built-in command NAME, or NULL when it is none.  */
const struct builtin *find_builtin (const char *name);
/* Runs B with ARGV when what it needs holds (ALONE: the command is alone
   on its line), and returns its status; refuses it with a message and
   status 1 when not.  */
int run_builtin (const struct builtin *b, char **argv, bool alone);
/* Sets PWD to the working directory, as cd leaves it.  */
void set_pwd (void);

/* ---- Running lines (main.c) ---- */

/* The status of the last command, which exit and the end of the input
   leave with.  */
extern int last_status;

#endif
