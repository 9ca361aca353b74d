#!/bin/sh
# Compares the hook with bash on generated trees and words, for as long as
# wanted: each seed in turn for CASES cases, with a progress line, then the
# counts of each class of difference.  A difference outside the known
# classes is printed whole, with what rebuilds it, and fails the run.
#   scripts/differential.sh [CASES [SEED...]]   (default 100000 cases, seed 1)
set -eu
cd "$(dirname "$0")/.."
cases=${1:-100000}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- 1
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target kov-glob kov-differential >/dev/null
status=0
for seed in "$@"; do
  build/tests/kov-differential build/kov-glob.so "$seed" "$cases" --progress || status=1
done
exit $status
