// The module loaded the way a host loads it, with the functions a host uses
// to build a pipeline; shared by the tests, the fuzzer and the benchmarks.
#ifndef KOV_LOADED_MODULE_H
#define KOV_LOADED_MODULE_H

#include <kov/glob_plugin.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

namespace kov_test {

struct LoadedModule {
  module_descriptor *descriptor;
  void (*list_init) (list *);
  void (*list_push_back) (list *, list_elem *);
};

// Loads the module at PATH with dlopen and looks up its descriptor and list
// functions; a module that cannot be loaded ends the program with a message.
inline LoadedModule
LoadModule (const char *path)
{
  void *handle = dlopen (path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    fprintf (stderr, "cannot load %s: %s\n", path, dlerror ());
    exit (1);
  }
  LoadedModule m{
      static_cast<module_descriptor *> (dlsym (handle, "kov_module")),
      reinterpret_cast<void (*) (list *)> (dlsym (handle, "list_init")),
      reinterpret_cast<void (*) (list *, list_elem *)> (
          dlsym (handle, "list_push_back"))};
  if (m.descriptor == nullptr || m.list_init == nullptr ||
      m.list_push_back == nullptr) {
    fprintf (stderr, "%s lacks kov_module or the list functions\n", path);
    exit (1);
  }
  return m;
}

} // namespace kov_test

#endif
