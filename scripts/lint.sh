#!/bin/sh
# Checks the sources' form: clang-format's layout for the C and C++ sources
# (the .clang-format beside this folder), shellcheck for the shell scripts,
# and, where debian/ is there, that the Debian copyright file holds the
# licence as LICENSE says it.  Changes nothing; fails on the first kind of
# finding, and when it finds no sources to check.  In a git checkout it checks the tracked files;
# in an unpacked source archive, the files under the source tree, build
# directories left out.
# Usage: scripts/lint.sh
set -eu
cd "$(dirname "$0")/.."
# Lists the tracked files, or else the tree's, that match the patterns.
sources () {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files "$@"
  else
    for pattern in "$@"; do
      find . -path './build*' -prune -o -path ./.git -prune -o \
        -type f -name "$pattern" -print
    done | sed 's|^\./||' | sort
  fi
}
status=0
c_sources=$(sources '*.c' '*.cc' '*.h')
scripts=$(sources '*.sh')
if [ -z "$c_sources" ] || [ -z "$scripts" ]; then
  echo "lint: no sources found under $(pwd)" >&2
  exit 1
fi
if command -v clang-format >/dev/null; then
  # shellcheck disable=SC2086
  clang-format --dry-run -Werror $c_sources || {
    echo "lint: run clang-format -i on the files above" >&2
    status=1
  }
else
  echo "lint: no clang-format; the layout is not checked" >&2
fi
# The autopkgtest tests are shell scripts without a suffix.
[ ! -d debian/tests ] || scripts="$scripts $(grep -l '^#!/bin/sh' debian/tests/*)"
if command -v shellcheck >/dev/null; then
  # shellcheck disable=SC2086
  shellcheck -s sh .ci/run $scripts || status=1
else
  echo "lint: no shellcheck; the scripts are not checked" >&2
fi
# The Debian copyright file carries the licence as LICENSE has it, in the
# file's own form: after the copyright line, each line indented by one
# space, a blank line written " .".
if [ -f debian/copyright ]; then
  expected=$(tail -n +5 LICENSE | sed 's/^$/./; s/^/ /')
  lines=$(printf '%s\n' "$expected" | wc -l)
  if [ "$(tail -n "$lines" debian/copyright)" != "$expected" ] ||
      [ "$(tail -n "$((lines + 1))" debian/copyright | head -n 1)" != "License: Expat" ]; then
    echo "lint: debian/copyright does not end in LICENSE's text as License: Expat" >&2
    status=1
  fi
fi
exit $status
