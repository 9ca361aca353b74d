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
  int status; /* as waitpid gave it, once DONE */
};

struct job {
  int id;
  pid_t pgid;
  char *text;
  struct termios modes; /* the terminal as the job left it */
  bool has_modes;
  size_t nprocs;
  struct process *procs;
  struct list_elem elem;
};

/* The jobs, ordered by id; changed only with SIGCHLD blocked.  Whether the
   shell does job control on a terminal (false when standard input is not
   its controlling terminal), its process group, the terminal, and the
   terminal's attributes for the shell.  */
extern struct list jobs;
extern bool interactive;
extern pid_t shell_pgid;
extern int tty;
extern struct termios *shell_modes;
/* Whether exit has just warned of stopped jobs.  */
extern bool warned_of_stopped;
/* Set by ^C while the shell itself has the terminal.  */
extern volatile sig_atomic_t interrupted;

bool job_less (const struct list_elem *a, const struct list_elem *b, void *aux);
bool job_running (const struct job *j);
bool job_stopped (const struct job *j);
bool job_done (const struct job *j);
void on_sigchld (int sig, siginfo_t *info, void *context);
void wait_for_signal (void);
const char *ending (const struct job *j, char *buf, size_t size);
struct job *find_job (const char *command, const char *arg);
void wait_in_foreground (struct job *j);
void continue_job (struct job *j, bool foreground);
void remove_job (struct job *j);
void report_done_jobs (void);
bool may_leave (void);

/* ---- Built-in commands (builtins.c) ---- */

/* A built-in command: runs in the shell itself, with the command's words.  */
typedef void builtin_fn (char **argv);
/* The built-in command NAME, or NULL when it is none.  */
builtin_fn *find_builtin (const char *name);

#endif
