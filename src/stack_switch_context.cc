// switch_stack (stack_switch.h) through the C library's contexts, for any
// architecture without a switch of its own.  Each switch costs a call to the
// kernel for the signal mask, and debuggers' backtraces stop at the
// context's entry instead of reaching the caller's frames.
#include "stack_switch.h"

#include <stddef.h>
#include <stdint.h>
#include <ucontext.h>

namespace {

struct context_call {
  void (*fn) (void *);
  void *arg;
};

} // namespace

// makecontext passes int arguments: the call's address comes in two halves.
static void
context_entry (unsigned high, unsigned low)
{
  uintptr_t address = (uintptr_t{high} << 32) | low;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): from makecontext's ints
  auto *c = reinterpret_cast<context_call *> (address);
  c->fn (c->arg);
}

bool
switch_stack (char *stack, size_t size, void (*fn) (void *), void *arg)
{
  ucontext_t caller, callee;
  if (getcontext (&callee) != 0)
    return false;
  callee.uc_stack.ss_sp = stack;
  callee.uc_stack.ss_size = size;
  callee.uc_link = &caller;
  context_call c = {fn, arg};
  uint64_t address = reinterpret_cast<uintptr_t> (&c);
  makecontext (&callee, reinterpret_cast<void (*) (void)> (context_entry), 2,
               static_cast<unsigned> (address >> 32),
               static_cast<unsigned> (address));
  return swapcontext (&caller, &callee) == 0;
}
