// run_on_stack (stack_switch.h): the architecture's switch_stack, with
// AddressSanitizer's, ThreadSanitizer's and valgrind's views of the other
// stack.
#include "stack_switch.h"

#include <stddef.h>

#if defined(__SANITIZE_ADDRESS__)
#define KOV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOV_ASAN 1
#endif
#endif
#ifndef KOV_ASAN
#define KOV_ASAN 0
#endif
#if KOV_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_THREAD__)
#define KOV_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KOV_TSAN 1
#endif
#endif
#ifndef KOV_TSAN
#define KOV_TSAN 0
#endif
#if KOV_TSAN
#include <sanitizer/tsan_interface.h>
#endif
// Valgrind is told of the stack when its header is there to build with: the
// requests are a few instructions inline, and nothing at run time.
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define KOV_VALGRIND 1
#else
#define KOV_VALGRIND 0
#endif

#if KOV_ASAN
namespace {

// The call, and where AddressSanitizer keeps the caller's stack meanwhile.
struct fiber_call {
  void (*fn) (void *);
  void *arg;
  void *fake_stack;
  const void *caller_bottom;
  size_t caller_size;
};

} // namespace

static void
on_other_stack (void *arg)
{
  fiber_call *c = static_cast<fiber_call *> (arg);
  __sanitizer_finish_switch_fiber (NULL, &c->caller_bottom, &c->caller_size);
  c->fn (c->arg);
  __sanitizer_start_switch_fiber (NULL, c->caller_bottom, c->caller_size);
}
#endif

bool
run_on_stack (char *stack, size_t size, void (*fn) (void *), void *arg)
{
#if KOV_VALGRIND
  unsigned stack_id = VALGRIND_STACK_REGISTER (stack, stack + size);
#endif
#if KOV_ASAN
  fiber_call call = {fn, arg, NULL, NULL, 0};
  __sanitizer_start_switch_fiber (&call.fake_stack, stack, size);
  bool ran = switch_stack (stack, size, on_other_stack, &call);
  __sanitizer_finish_switch_fiber (call.fake_stack, NULL, NULL);
#elif KOV_TSAN
  // ThreadSanitizer keeps a fiber for the other stack, synchronised with
  // the caller's (flag 0): FN runs on the same thread.  The switches come
  // just before the stack is switched and just after it is switched back;
  // the assembly between them is not instrumented.
  void *caller = __tsan_get_current_fiber ();
  void *fiber = __tsan_create_fiber (0);
  __tsan_switch_to_fiber (fiber, 0);
  bool ran = switch_stack (stack, size, fn, arg);
  __tsan_switch_to_fiber (caller, 0);
  __tsan_destroy_fiber (fiber);
#else
  bool ran = switch_stack (stack, size, fn, arg);
#endif
#if KOV_VALGRIND
  VALGRIND_STACK_DEREGISTER (stack_id);
#endif
  return ran;
}
