/* A host that expands on 16 threads at once, each in a directory of its
   own, deep words (40 levels, globbed on a stack the module maps) and
   shallow ones, and checks every answer, while the main thread sends each
   worker SIGUSR1 in turn all along: the handler runs on whatever stack the
   worker is on, the module's own included, and takes 64 KB of it.
   Usage: stress_host MODULE SECONDS DIR, DIR an empty directory.  Exit
   status 0 when every answer was right, every command came back with
   nothing reported, and each worker's handler ran.  Built with
   ThreadSanitizer, a data race in the module (or a stack switch it was
   not told of) is reported, and fails the run.  */
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <kov/glob_plugin.h>

#include "c_host_support.h"

enum { WORKERS = 16, DEPTH = 40 };

static module_descriptor *module;
static void (*init) (struct list *);
static void (*push_back) (struct list *, struct list_elem *);
static atomic_bool stop;

struct worker {
  pthread_t thread;
  char dir[16];
  /* The deep word's one match, d/d/.../x under the worker's directory.  */
  char deep_match[16 + 2 * DEPTH + 2];
  long rounds;
  int wrong;
};

static struct worker workers[WORKERS];
/* Handler runs, one count a worker, and the worker a thread is.  */
static atomic_long handler_runs[WORKERS];
static _Thread_local int worker_index = -1;

static void
on_usr1 (int sig)
{
  volatile char frame[64 * 1024];
  (void)sig;
  for (size_t i = 0; i < sizeof frame; i += 4096)
    frame[i] = 1;
  if (worker_index >= 0)
    atomic_fetch_add (&handler_runs[worker_index], 1);
}

static char *
copy (const char *s)
{
  char *c = strdup (s);
  if (c == NULL)
    exit (1);
  return c;
}

/* One command of WORDS (NULL-terminated), as a host builds it.  */
static void
command_of (command_record *cmd, const char *const *words)
{
  size_t n = 0;
  while (words[n] != NULL)
    n++;
  memset (cmd, 0, sizeof *cmd);
  cmd->argv = malloc ((n + 1) * sizeof *cmd->argv);
  if (cmd->argv == NULL)
    exit (1);
  for (size_t i = 0; i < n; i++)
    cmd->argv[i] = copy (words[i]);
  cmd->argv[n] = NULL;
}

/* Whether CMD holds exactly WORDS (NULL-terminated).  */
static int
holds (const command_record *cmd, const char *const *words)
{
  size_t i = 0;
  for (; words[i] != NULL; i++)
    if (cmd->argv[i] == NULL || strcmp (cmd->argv[i], words[i]) != 0)
      return 0;
  return cmd->argv[i] == NULL;
}

static void *
work (void *arg)
{
  struct worker *w = arg;
  worker_index = (int)(w - workers);
  sigset_t usr1;
  sigemptyset (&usr1);
  sigaddset (&usr1, SIGUSR1);
  pthread_sigmask (SIG_UNBLOCK, &usr1, NULL);
  char deep[16 + 2 * DEPTH + 2], shallow[32], none[32], expected[3][32];
  snprintf (deep, sizeof deep, "%s/", w->dir);
  for (int i = 0; i < DEPTH; i++)
    strcat (deep, "*/");
  strcat (deep, "x");
  snprintf (shallow, sizeof shallow, "%s/*.c", w->dir);
  snprintf (none, sizeof none, "%s/*.none", w->dir);
  for (int i = 0; i < 3; i++)
    snprintf (expected[i], sizeof expected[i], "%s/%c.c", w->dir, 'a' + i);
  const char *const words[] = {"ls", shallow, deep, none, NULL};
  const char *const results[] = {
      "ls", expected[0], expected[1], expected[2], w->deep_match, none, NULL};
  const char *const second[] = {deep, shallow, NULL};
  const char *const second_results[] = {w->deep_match, expected[0], expected[1],
                                        expected[2], NULL};
  while (!atomic_load (&stop)) {
    pipeline_record pipeline;
    command_record first, other;
    command_of (&first, words);
    command_of (&other, second);
    init (&pipeline.commands);
    push_back (&pipeline.commands, &first.elem);
    push_back (&pipeline.commands, &other.elem);
    module->process_pipeline (&pipeline);
    if (!holds (&first, results) || !holds (&other, second_results))
      w->wrong++;
    release_command (&first);
    release_command (&other);
    w->rounds++;
  }
  return NULL;
}

/* The worker's directory: a.c, b.c, c.c and a chain of DEPTH directories d
   holding a file x.  */
static void
make_tree (struct worker *w, int i)
{
  snprintf (w->dir, sizeof w->dir, "t%02d", i);
  if (mkdir (w->dir, 0755) != 0)
    exit (1);
  char path[sizeof w->deep_match];
  for (int k = 0; k < 3; k++) {
    snprintf (path, sizeof path, "%s/%c.c", w->dir, 'a' + k);
    FILE *f = fopen (path, "w");
    if (f == NULL || fclose (f) != 0)
      exit (1);
  }
  strcpy (path, w->dir);
  for (int k = 0; k < DEPTH; k++) {
    strcat (path, "/d");
    if (mkdir (path, 0755) != 0)
      exit (1);
  }
  strcat (path, "/x");
  FILE *x = fopen (path, "w");
  if (x == NULL || fclose (x) != 0)
    exit (1);
  strcpy (w->deep_match, path);
}

int
main (int argc, char **argv)
{
  host_name = "stress_host";
  if (argc != 4) {
    fprintf (stderr, "usage: stress_host MODULE SECONDS DIR\n");
    return 2;
  }
  if (chdir (argv[3]) != 0) {
    perror ("stress_host");
    return 1;
  }
  void *handle = open_module (argv[1]);
  module = symbol (handle, "kov_module");
  *(void **)&init = symbol (handle, "list_init");
  *(void **)&push_back = symbol (handle, "list_push_back");
  double seconds = atof (argv[2]);

  struct sigaction sa;
  memset (&sa, 0, sizeof sa);
  sa.sa_handler = on_usr1;
  sa.sa_flags = SA_RESTART;
  sigaction (SIGUSR1, &sa, NULL);
  for (int i = 0; i < WORKERS; i++)
    make_tree (&workers[i], i);
  /* Each worker takes the signal once it knows which worker it is.  */
  sigset_t usr1;
  sigemptyset (&usr1);
  sigaddset (&usr1, SIGUSR1);
  pthread_sigmask (SIG_BLOCK, &usr1, NULL);
  for (int i = 0; i < WORKERS; i++)
    if (pthread_create (&workers[i].thread, NULL, work, &workers[i]) != 0) {
      perror ("stress_host");
      return 1;
    }

  struct timespec start, now, pause = {0, 200 * 1000};
  clock_gettime (CLOCK_MONOTONIC, &start);
  do {
    for (int i = 0; i < WORKERS; i++) {
      pthread_kill (workers[i].thread, SIGUSR1);
      nanosleep (&pause, NULL);
    }
    clock_gettime (CLOCK_MONOTONIC, &now);
  } while ((double)(now.tv_sec - start.tv_sec) +
               (double)(now.tv_nsec - start.tv_nsec) / 1e9 <
           seconds);
  atomic_store (&stop, 1);
  long rounds = 0;
  for (int i = 0; i < WORKERS; i++) {
    pthread_join (workers[i].thread, NULL);
    rounds += workers[i].rounds;
    check (workers[i].wrong == 0, "a command came back wrong");
    check (workers[i].rounds > 0, "a worker expanded nothing");
    check (atomic_load (&handler_runs[i]) > 0, "a worker's handler never ran");
  }
  printf ("stress_host: %d threads, %ld pipelines\n", WORKERS, rounds);
  return failures == 0 ? 0 : 1;
}
