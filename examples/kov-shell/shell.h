/* What the parts of kov-shell share: words (words.c), jobs (jobs.c), the
   built-in commands (builtins.c) and running lines (main.c).  */
#ifndef KOV_SHELL_H
#define KOV_SHELL_H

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

/* ---- Words (words.c) ---- */

/* A growing string.  */
struct buffer {
  char *text;
  size_t len, size;
};

void put (struct buffer *b, char c);

/* One command's words, as the hook will see them.  */
struct words {
  char **argv;
  size_t argc, size;
  /* The files of <, > or >>, and 2> (or 2>>): words like any other, which
     go through the hook too; NULL when not redirected.  */
  char *redirect[3];
  bool append[3];
};

/* TEXT as a message shows it, in a new block: control characters in caret
   notation.  */
char *shown (const char *text);
/* Removes the quoting the shell added for the hook, in place.  */
void unquote (char *word);
void free_words (struct words *w);
/* Splits LINE into at most MAX commands; see words.c.  */
int split (const char *line, struct words *cmds, int max, bool *background);

#define MAX_COMMANDS 16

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
  int nprocs;
  struct process procs[16];
  struct list_elem elem;
};

/* The jobs, ordered by id; changed only with SIGCHLD blocked.  Whether the
   shell does job control on a terminal, its process group, the terminal,
   and the terminal's attributes for the shell.  */
extern struct list jobs;
extern bool interactive;
extern pid_t shell_pgid;
extern int tty;
extern struct termios *shell_modes;
/* Whether exit has just warned of stopped jobs.  */
extern bool warned_of_stopped;

bool job_less (const struct list_elem *a, const struct list_elem *b, void *aux);
bool job_running (const struct job *j);
bool job_done (const struct job *j);
void on_sigchld (int sig, siginfo_t *info, void *context);
void wait_for_sigchld (void);
const char *ending (const struct job *j, char *buf, size_t size);
struct job *find_job (const char *command, const char *arg);
void wait_in_foreground (struct job *j);
void continue_job (struct job *j, bool foreground);
void report_done_jobs (void);
bool may_leave (void);

/* ---- Built-in commands (builtins.c) ---- */

bool is_builtin (const char *name);
/* Runs ARGV when it is a built-in command; false when it is none.  */
bool builtin (char **argv);

#endif
