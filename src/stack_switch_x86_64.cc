// switch_stack (stack_switch.h) for x86-64.
#include "stack_switch.h"

#include <stddef.h>

// Calls FN (ARG) with the stack pointer at TOP, which is 16-byte aligned,
// and returns to the caller's stack.  %rbp keeps the caller's stack pointer
// while FN runs.
extern "C" [[gnu::visibility ("hidden")]] void
call_on_stack (void *top, void (*fn) (void *), void *arg);

// The frame is marked as a signal frame: its caller's frames lie on another
// stack, anywhere in memory, and debuggers stop a backtrace at a frame whose
// caller looks inner to it unless the frame is of that kind.  So gdb shows
// this frame as "<signal handler called>", though no signal came.
asm(".text\n"
    ".p2align 4\n"
    ".type call_on_stack, @function\n"
    "call_on_stack:\n"
    ".cfi_startproc\n"
    ".cfi_signal_frame\n"
    "  push %rbp\n"
    ".cfi_def_cfa_offset 16\n"
    ".cfi_offset %rbp, -16\n"
    "  mov %rsp, %rbp\n"
    ".cfi_def_cfa_register %rbp\n"
    "  mov %rdi, %rsp\n"
    "  mov %rdx, %rdi\n"
    "  call *%rsi\n"
    "  mov %rbp, %rsp\n"
    "  pop %rbp\n"
    ".cfi_def_cfa %rsp, 8\n"
    "  ret\n"
    ".cfi_endproc\n"
    ".size call_on_stack, .-call_on_stack\n");

bool
switch_stack (char *stack, size_t size, void (*fn) (void *), void *arg)
{
  call_on_stack (stack + size, fn, arg);
  return true;
}
