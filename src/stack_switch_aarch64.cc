// switch_stack (stack_switch.h) for aarch64.
#include "stack_switch.h"

#include <stddef.h>

// Calls FN (ARG) with the stack pointer at TOP, which is 16-byte aligned,
// and returns to the caller's stack.  x0 = TOP, x1 = FN, x2 = ARG; the frame
// record (x29, x30) stays on the caller's stack, and x29 points at it while
// FN runs.
extern "C" [[gnu::visibility ("hidden")]] void
call_on_stack (void *top, void (*fn) (void *), void *arg);

// The frame is marked as a signal frame: its caller's frames lie on another
// stack, anywhere in memory, and debuggers stop a backtrace at a frame whose
// caller looks inner to it unless the frame is of that kind.  So gdb shows
// this frame as "<signal handler called>", though no signal came.
asm(".text\n"
    ".p2align 4\n"
    ".type call_on_stack, %function\n"
    "call_on_stack:\n"
    ".cfi_startproc\n"
    ".cfi_signal_frame\n"
    "  stp x29, x30, [sp, #-16]!\n"
    ".cfi_def_cfa_offset 16\n"
    ".cfi_offset x29, -16\n"
    ".cfi_offset x30, -8\n"
    "  mov x29, sp\n"
    ".cfi_def_cfa_register x29\n"
    "  mov sp, x0\n"
    "  mov x0, x2\n"
    "  blr x1\n"
    "  mov sp, x29\n"
    ".cfi_def_cfa_register sp\n"
    "  ldp x29, x30, [sp], #16\n"
    ".cfi_def_cfa_offset 0\n"
    ".cfi_restore x29\n"
    ".cfi_restore x30\n"
    "  ret\n"
    ".cfi_endproc\n"
    ".size call_on_stack, .-call_on_stack\n");

bool
switch_stack (char *stack, size_t size, void (*fn) (void *), void *arg)
{
  call_on_stack (stack + size, fn, arg);
  return true;
}
