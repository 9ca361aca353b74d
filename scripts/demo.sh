#!/bin/sh
# Builds the module and the demo host (without the tests, so that CMake and
# a compiler are all it needs), then expands an example pipeline over the
# project's own tree: a pattern per command, and a word that matches
# nothing and so stays as typed.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh --demo
echo "== building the module and the demo host in build-demo/"
cmake -S . -B build-demo -DBUILD_TESTING=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" --target kov-glob kov-expand
echo "\$ build-demo/kov-expand ls 'src/*.h' '|' grep -c list 'tests/*_test.cc' '|' wc 'no*match'"
./build-demo/kov-expand ls 'src/*.h' '|' grep -c list 'tests/*_test.cc' '|' wc 'no*match'
