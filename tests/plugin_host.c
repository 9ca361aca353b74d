/* A host that loads the module and then a second plug-in calling the
   module's libraries by name.  Loaded with RTLD_LOCAL, the module's symbols
   are not there for the second plug-in, which fails to load; with
   RTLD_GLOBAL they are.  Usage: plugin_host MODULE SECOND-PLUGIN.  Exit
   status 0 when all is as it should be.  */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "c_host_support.h"

int
main (int argc, char **argv)
{
  host_name = "plugin_host";
  if (argc != 3)
    return 2;
  void *module = dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);
  check (module != NULL, "the module does not load");
  void *second = dlopen (argv[2], RTLD_NOW);
  const char *error = second == NULL ? dlerror () : "";
  check (second == NULL && strstr (error, "undefined symbol: list_") != NULL,
         "the second plug-in loaded beside a module loaded RTLD_LOCAL");

  /* The documented way: the module loaded with RTLD_GLOBAL (here promoted,
     since it is loaded already).  */
  check (dlopen (argv[1], RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD) == module,
         "the module cannot be made global");
  second = dlopen (argv[2], RTLD_NOW);
  if (second == NULL) {
    fprintf (stderr, "plugin_host: %s\n", dlerror ());
    return 1;
  }
  int (*run) (void);
  *(void **)&run = symbol (second, "second_plugin_run");
  struct stderr_capture capture;
  stderr_begin (&capture);
  int rc = run ();
  char report[128];
  stderr_take (&capture, report, sizeof report);
  check (rc == 0, "the second plug-in's calls went wrong");
  check (strcmp (report, "second plugin: Resource temporarily unavailable\n") ==
             0,
         "the second plug-in's report is not kov_sys_error's");
  dlclose (second);
  dlclose (module);
  dlclose (module);
  return failures ? 1 : 0;
}
