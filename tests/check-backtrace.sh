#!/bin/sh
# A debugger stopped inside glob, while the hook globs a deep word on the
# stack it mapped for it, walks back to the host's frames.  The host runs the
# hook on a thread whose stack lies below that mapping, where a frame's
# caller looks inner to it.
# Usage: check-backtrace.sh GDB THREAD_HOST MODULE
set -eu
gdb=$1 host=$2 module=$3
word=$(printf '*/%.0s' $(seq 40))x
out=$("$gdb" -nx -batch -ex 'set breakpoint pending on' -ex 'break opendir' \
  -ex run -ex bt -ex kill --args "$host" "$module" "$word" 2>&1)
fail=0
echo "$out" | grep -q 'glob_on_own_stack' || {
  echo "check-backtrace: the breakpoint was not reached on the hook's stack"
  fail=1
}
echo "$out" | grep -q 'expand_on_host_thread' || {
  echo "check-backtrace: the backtrace does not reach the host's frames"
  fail=1
}
if echo "$out" | grep -q 'previous frame inner'; then
  echo "check-backtrace: the backtrace stops at the stack switch"
  fail=1
fi
[ "$fail" = 0 ] || { echo "$out" | grep -v '__glob (' | tail -20; exit 1; }
