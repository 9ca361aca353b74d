#!/bin/sh
# Checks the built module's binary interface:
#   check-binary.sh [--stack-protector] MODULE EXPORTED-SYMBOLS-LIST OBJECT...
# - it exports exactly the listed symbols;
# - it needs the C library alone (on aarch64 and mips64el also the
#   dynamic loader, which holds the stack protector's guard there and which
#   every program there needs already);
# - with --stack-protector, its functions are protected: it imports the
#   guard's failure report or the guard itself;
# - none of its own objects has a constructor or destructor, so the module
#   runs nothing on load or unload (the toolchain's frame_dummy and
#   __do_global_dtors_aux are the one entry of each array);
# - it carries the revision-identification string.
set -u
stack_protector=false
if [ "${1-}" = --stack-protector ]; then
  stack_protector=true
  shift
fi
module=$1 list=$2
shift 2
status=0
fail () { echo "check-binary: $*" >&2; status=1; }

exported=$(nm -D --defined-only "$module" | awk '{ print $3 }' | sort)
expected=$(grep -v '^#' "$list" | sort)
if [ "$exported" != "$expected" ]; then
  fail "exported symbols differ from $list:"
  printf '%s\n' "$expected" > "${TMPDIR:-/tmp}/kov-expected.$$"
  printf '%s\n' "$exported" | diff "${TMPDIR:-/tmp}/kov-expected.$$" - >&2
  rm -f "${TMPDIR:-/tmp}/kov-expected.$$"
fi

machine=$(readelf -h "$module" | sed -n 's/^ *Machine: *//p')
case $machine in
AArch64) allowed="ld-linux-aarch64.so.1 libc.so.6" ;;
MIPS*) allowed="ld.so.1 libc.so.6" ;;
*) allowed="libc.so.6" ;;
esac
needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
  sort | tr '\n' ' ')
[ "$needed" = "$allowed " ] || [ "$needed" = "libc.so.6 " ] ||
  fail "NEEDED is not $allowed: $needed"

if $stack_protector; then
  nm -D --undefined-only "$module" | grep -E ' __stack_chk_(fail|guard)(@|$)' >/dev/null ||
    fail "imports neither __stack_chk_fail nor __stack_chk_guard: not built with the stack protector"
fi

[ $# -gt 0 ] || fail "no object files to check"
for object in "$@"; do
  # A file readelf cannot read fails the check: it would show no sections.
  if ! sections=$(readelf -S -W "$object"); then
    fail "cannot read the sections of $object"
  elif printf '%s\n' "$sections" | grep -E '\.(init_array|fini_array|ctors|dtors)' >/dev/null; then
    fail "$object has constructors or destructors"
  fi
done
sections=$(readelf -S -W "$module") || fail "cannot read the sections of $module"
for section in .init_array .fini_array; do
  size=$(printf '%s\n' "$sections" | sed 's/^ *\[ *[0-9]*\]//' |
    awk -v s="$section" '$1 == s { print $5 }')
  [ -z "$size" ] || [ $((0x$size)) -le 8 ] || fail "$section has more than the toolchain's entry"
done

grep -a -q '[$]Id' "$module" || fail "no revision-identification string"

[ $status -eq 0 ] && echo "check-binary: $module: all checks passed"
exit $status
