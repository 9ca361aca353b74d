#!/bin/sh
# Static analysis, any finding failing it: clang-tidy over the module's C++
# sources with the checks chosen in .clang-tidy, cppcheck over the C and C++
# sources, and GCC's -fanalyzer over the C programs (the example shell and
# kov-expand), built in BUILD (build-analyze/ by default).  A finding is
# fixed, or suppressed at its line with the reason (NOLINT for clang-tidy,
# cppcheck-suppress for cppcheck).
#   analyze.sh [BUILD]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-analyze}
jobs=$(nproc)
# Without optimisation: GCC 12's analyzer loses track of heap pointers kept in
# heap records once they are optimised, and reports them leaked.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DCMAKE_C_FLAGS=-fanalyzer >/dev/null
# The C programs' warnings are errors (KOV_WERROR), the analyzer's too.
cmake --build "$build" -j "$jobs" --target kov-expand kov-shell

echo "analyze: clang-tidy"
for f in src/*.cc; do
  echo "$f"
done | xargs -P "$jobs" -n 1 clang-tidy --quiet -p "$build" 2>/dev/null

echo "analyze: cppcheck"
common="--enable=warning,performance,portability --inline-suppr --quiet
  --error-exitcode=1 --suppress=missingIncludeSystem -I $build/include"
# shellcheck disable=SC2086
cppcheck $common -I src --std=c++17 src/*.cc
# shellcheck disable=SC2086
cppcheck $common -I examples/kov-shell --std=c11 -D_POSIX_C_SOURCE=200809L \
  examples/kov-shell/*.c tools/kov-expand.c
echo "analyze: no findings"
