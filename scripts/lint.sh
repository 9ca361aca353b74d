#!/bin/sh
# Checks the sources' form: clang-format's layout for the C and C++ sources
# (the .clang-format beside this folder), and shellcheck for the shell
# scripts.  Changes nothing; fails on the first kind of finding.
# Usage: scripts/lint.sh
set -eu
cd "$(dirname "$0")/.."
status=0
# shellcheck disable=SC2046
clang-format --dry-run -Werror $(git ls-files '*.c' '*.cc' '*.h') || {
  echo "lint: run clang-format -i on the files above" >&2
  status=1
}
# shellcheck disable=SC2046
shellcheck -s sh .ci/run $(git ls-files '*.sh') || status=1
exit $status
