#!/bin/sh
# A debugger stopped inside glob, while the hook globs a deep word on the
# stack it mapped for it, walks back to the host's frames.  The host runs the
# hook on a thread whose stack lies below that mapping, where a frame's
# caller looks inner to it.  With EMULATOR (qemu-user, for a cross build),
# the host runs under it and the debugger attaches to its gdb stub.
# Usage: check-backtrace.sh GDB THREAD_HOST MODULE [EMULATOR]
set -eu
gdb=$1 host=$2 module=$3 emulator=${4:-}
word=$(printf '*/%.0s' $(seq 40))x
if [ -z "$emulator" ]; then
  out=$("$gdb" -nx -batch -ex 'set breakpoint pending on' -ex 'break opendir' \
    -ex run -ex bt -ex kill --args "$host" "$module" "$word" 2>&1)
else
  port=$((20000 + $$ % 20000))
  "$emulator" -g "$port" "$host" "$module" "$word" >/dev/null 2>&1 &
  # Until the stub listens (state 0A in the kernel's table), ten seconds at
  # most.
  hex=$(printf '%04X' "$port")
  for _ in $(seq 100); do
    grep -q ":$hex [0-9A-F:]* 0A" /proc/net/tcp /proc/net/tcp6 2>/dev/null && break
    sleep 0.1
  done
  out=$("$gdb" -nx -batch -ex 'set sysroot /' -ex "file $host" \
    -ex "target remote :$port" -ex 'set breakpoint pending on' \
    -ex 'break opendir' -ex continue -ex bt -ex kill 2>&1)
  wait || true
fi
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
