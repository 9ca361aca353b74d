#!/bin/sh
# Builds the module and the demo host, then expands an example pipeline over
# the project's own tree: a pattern per command, and a word that matches
# nothing and so stays as typed.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target kov-glob kov-expand >/dev/null
echo "\$ build/kov-expand ls 'src/*.h' '|' grep -c list 'tests/*_test.cc' '|' wc 'no*match'"
./build/kov-expand ls 'src/*.h' '|' grep -c list 'tests/*_test.cc' '|' wc 'no*match'
