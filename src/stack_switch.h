// Calling a function on another stack.  Internal to the module.
//
// run_on_stack (STACK, SIZE, FN, ARG) calls FN (ARG) with the stack pointer
// at STACK + SIZE (STACK and SIZE 16-byte aligned; the SIZE bytes below it
// are FN's), and returns on the caller's stack once FN has returned.  It
// answers false, without calling FN, when it cannot switch.  FN must
// return: nothing may jump out of it to the caller's stack.
//
// AddressSanitizer and ThreadSanitizer (fiber annotations) and valgrind (a
// registered stack) are told of the switch, so that none takes the other
// stack for an overflow of the caller's or its accesses for another
// thread's.
//
// The switch itself is one source per architecture, chosen by the build
// from the target processor:
//   stack_switch_x86_64.cc, stack_switch_aarch64.cc: a few instructions of
//     assembly that set the stack pointer and call;
//   stack_switch_context.cc: the C library's contexts (makecontext,
//     swapcontext), for any other architecture.
// Each defines switch_stack with run_on_stack's contract, without the
// sanitizers' and valgrind's hand-offs.
//
// What the hand-written switches buy is not time: 2,000 words of 40 levels
// through kov-expand took 0.37-0.39 s with either switch (glob's reading of
// the directories is the cost, not the two system calls of a context
// switch).  They buy backtraces: a debugger stopped in glob walks back
// through them to the host's frames (tests/check-backtrace.sh), and stops at
// the context's entry with the other.
#ifndef KOV_STACK_SWITCH_H
#define KOV_STACK_SWITCH_H

#include <stddef.h>

bool run_on_stack (char *stack, size_t size, void (*fn) (void *), void *arg);

bool switch_stack (char *stack, size_t size, void (*fn) (void *), void *arg);

#endif
