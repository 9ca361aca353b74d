/* What the C hosts among the tests share: a failure count with its checks,
   and loading the module the way a host does.  Each host sets host_name to
   its own name first.  */
#ifndef KOV_C_HOST_SUPPORT_H
#define KOV_C_HOST_SUPPORT_H

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static const char *host_name = "host";
static int failures;

static inline void
check (int ok, const char *what)
{
  if (!ok) {
    fprintf (stderr, "%s: %s\n", host_name, what);
    failures++;
  }
}

/* The module at PATH, loaded with dlopen as a host loads it; a module that
   cannot be loaded ends the program with status 1.  */
static inline void *
open_module (const char *path)
{
  void *module = dlopen (path, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf (stderr, "%s: %s\n", host_name, dlerror ());
    exit (1);
  }
  return module;
}

/* The symbol NAME of MODULE; a missing one ends the program with status 1.  */
static inline void *
symbol (void *module, const char *name)
{
  void *p = dlsym (module, name);
  if (p == NULL) {
    fprintf (stderr, "%s: no %s: %s\n", host_name, name, dlerror ());
    exit (1);
  }
  return p;
}

#endif
