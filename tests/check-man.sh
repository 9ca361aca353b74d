#!/bin/sh
# Lints the manual pages: groff's warnings (all of them) must be silent, and
# so must mandoc's linter where it is installed.
#   check-man.sh PAGE...
set -u
status=0
for page in "$@"; do
  out=$(groff -man -ww -z "$page" 2>&1)
  if [ -n "$out" ]; then
    printf '%s\n' "$out" >&2
    echo "check-man: groff warns about $page" >&2
    status=1
  fi
  if command -v mandoc >/dev/null; then
    out=$(mandoc -T lint -W warning "$page" 2>&1)
    if [ -n "$out" ]; then
      printf '%s\n' "$out" >&2
      echo "check-man: mandoc warns about $page" >&2
      status=1
    fi
  fi
done
[ $status -eq 0 ] && echo "check-man: $# pages are clean"
exit $status
