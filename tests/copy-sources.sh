#!/bin/sh
# Copies the project's sources from SOURCE-DIR into DEST-DIR (made if need
# be), as a clean tree holds them: in a git checkout, the tracked files and
# the untracked ones git does not ignore, as they stand in the work tree;
# elsewhere the whole tree but build directories and .git.
#   copy-sources.sh SOURCE-DIR DEST-DIR
set -eu
src=$1 dest=$2
mkdir -p "$dest"
if [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$src" && pwd -P)" ]; then
  # A tracked file deleted in the work tree is left out.
  git -C "$src" ls-files -z --cached --others --exclude-standard |
    tar -C "$src" --null -T - --ignore-failed-read -cf - | tar -C "$dest" -xf -
else
  (cd "$src" && tar --exclude='./build*' --exclude=./.git -cf - .) | tar -C "$dest" -xf -
fi
