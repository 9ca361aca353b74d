#!/bin/sh
# Checks the sources' form: clang-format's layout for the C and C++ sources
# (the .clang-format beside this folder), and shellcheck for the shell
# scripts.  Changes nothing; fails on the first kind of finding.
# Usage: scripts/lint.sh
set -eu
cd "$(dirname "$0")/.."
status=0
if command -v clang-format >/dev/null; then
  # shellcheck disable=SC2046
  clang-format --dry-run -Werror $(git ls-files '*.c' '*.cc' '*.h') || {
    echo "lint: run clang-format -i on the files above" >&2
    status=1
  }
else
  echo "lint: no clang-format; the layout is not checked" >&2
fi
if command -v shellcheck >/dev/null; then
  # shellcheck disable=SC2046
  shellcheck -s sh .ci/run $(git ls-files '*.sh') || status=1
else
  echo "lint: no shellcheck; the scripts are not checked" >&2
fi
exit $status
