#!/bin/sh
# Runs a fuzzer for a bounded time: first over its regression inputs, then
# from a copy of its seed corpus (so that the repository's corpus is left as
# it is).  A crash leaves its input in ARTIFACTS for a regression case.
#   run-fuzzer.sh FUZZER SEEDS REGRESSIONS DICTIONARY|- SECONDS ARTIFACTS
set -eu
fuzzer=$1 seeds=$2 regressions=$3 dict=$4 seconds=$5 artifacts=$6
mkdir -p "$artifacts"
corpus=$(mktemp -d "${TMPDIR:-/tmp}/kov-corpus-XXXXXX")
trap 'rm -rf "$corpus"' EXIT
cp "$seeds"/* "$corpus"/
set -- -artifact_prefix="$artifacts/" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1
[ "$dict" = - ] || set -- "$@" -dict="$dict"
if [ -n "$(ls -A "$regressions" 2>/dev/null)" ]; then
  "$fuzzer" "$@" -runs=0 "$regressions"
fi
"$fuzzer" "$@" -max_total_time="$seconds" "$corpus"
