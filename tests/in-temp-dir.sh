#!/bin/sh
# Runs COMMAND ARG... with a fresh empty directory as its last argument, and
# removes the directory afterwards.  Usage: in-temp-dir.sh COMMAND [ARG]...
set -u
dir=$(mktemp -d) || exit 1
"$@" "$dir"
rc=$?
rm -rf "$dir"
exit "$rc"
