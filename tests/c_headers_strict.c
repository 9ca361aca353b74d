/* Every public header in one strict ISO C translation unit, without any
   feature-test macro: it is built with -std=c11 -pedantic -Werror, so a
   header that needs more than ISO C and its own includes breaks the build.  */
#include <kov/glob_plugin.h>
#include <kov/kov-sys-utils.h>
#include <kov/kov-version.h>
#include <kov/list.h>

/* The types a host uses, so that the compiler checks their declarations.  */
sa_sigaction_t handler;
module_descriptor *descriptor;
list_less_func *less;
struct termios *tty;

/* The version macros are integer constant expressions.  */
_Static_assert(KOV_GLOB_VERSION_NUMBER ==
                   KOV_GLOB_VERSION_AT (KOV_GLOB_VERSION_MAJOR,
                                        KOV_GLOB_VERSION_MINOR,
                                        KOV_GLOB_VERSION_PATCH),
               "version number");
