#!/bin/sh
# Measures the tests' line and branch coverage of the module (src/) and of
# the example shell: builds BUILD (build-coverage/ by default) with gcc's
# --coverage, runs every test but valgrind's and the rebuilds, prints the
# figures per file and writes an HTML report to BUILD/coverage/index.html.
# docs/testing.md lists the lines of src/ that no test's own process
# reaches, and why.
#   coverage.sh [BUILD]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-coverage}
jobs=$(nproc)
cmake -S . -B "$build" -DKOV_COVERAGE=ON >/dev/null
cmake --build "$build" -j "$jobs"
# Counts add up over runs: a fresh count for each.
find "$build" -name '*.gcda' -delete
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" \
  -LE '^(valgrind|rebuild)$'
mkdir -p "$build/coverage"
gcovr --root . --object-directory "$build" --filter 'src/' \
  --filter 'examples/kov-shell/' --exclude-unreachable-branches \
  --print-summary --html-details "$build/coverage/index.html" \
  --txt "$build/coverage/lines.txt"
cat "$build/coverage/lines.txt"
gcovr --root . --object-directory "$build" --filter 'src/' \
  --filter 'examples/kov-shell/' --exclude-unreachable-branches --branches \
  --txt "$build/coverage/branches.txt" >/dev/null
cat "$build/coverage/branches.txt"
echo "coverage: the report is $build/coverage/index.html"
