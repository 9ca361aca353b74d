#!/bin/sh
# Compares the built module's binary interface with the baseline in the
# repository: exported functions and variables with their types, and the
# layouts of the public types (list_elem, list, module_descriptor and the
# host records, named in public-types.supp beside the baseline), all read
# from the debug information.
#   check-abi.sh [--update] MODULE HEADERS-DIR BASELINE
# --update records MODULE's interface as the new BASELINE, after a deliberate
# change: sh tests/check-abi.sh --update build/kov-glob.so src abi/kov-glob.abi
set -eu
update=false
if [ "$1" = --update ]; then update=true; shift; fi
module=$1 headers=$2 baseline=$3
current=$(mktemp "${TMPDIR:-/tmp}/kov-abi-XXXXXX")
trap 'rm -f "$current"' EXIT
abidw --load-all-types --headers-dir "$headers" --drop-private-types \
  --no-show-locs --no-comp-dir-path --no-corpus-path --type-id-style hash \
  "$module" > "$current"
if $update; then
  cp "$current" "$baseline"
  echo "check-abi: wrote $baseline; commit it with the interface change"
  exit 0
fi
if ! abidiff --non-reachable-types --fail-no-debug-info \
    --suppressions "$(dirname "$baseline")/public-types.supp" \
    "$baseline" "$current"; then
  echo "check-abi: the binary interface differs from $baseline" >&2
  echo "check-abi: if the change is deliberate, record it with" >&2
  echo "  sh tests/check-abi.sh --update $module $headers $baseline" >&2
  exit 1
fi
echo "check-abi: the binary interface matches $baseline"
