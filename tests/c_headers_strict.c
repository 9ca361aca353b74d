/* Every public header in one strict ISO C translation unit, without any
   feature-test macro: it is built with -std=c11 -pedantic -Werror, so a
   header that needs more than ISO C and its own includes breaks the build.  */
#include "glob_plugin.h"
#include "kov-sys-utils.h"
#include "list.h"

/* The types a host uses, so that the compiler checks their declarations.  */
sa_sigaction_t handler;
module_descriptor *descriptor;
list_less_func *less;
struct termios *tty;
