#!/bin/sh
# Builds everything and runs the whole test suite, installing what a fresh
# machine lacks first.  Usage: scripts/test.sh [BUILD-DIR]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
sh scripts/install-deps.sh
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
