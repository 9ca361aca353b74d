#!/bin/sh
# Prints each test of the last ctest run in BUILD that was skipped, with the
# reason it gave: GoogleTest's message after "Skipped", or else the last
# line the test printed.
#   skip-reasons.sh BUILD
set -eu
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); reason = ""; last = ""; out = 0; skipped = 0 }
  /^Output:$/ { out = 1; next }
  /^<end of output>$/ { out = 0 }
  out && /: Skipped$/ { if ((getline line) > 0) reason = line; next }
  out && NF { last = $0 }
  /Skip (regular expression found|return code)/ { skipped = 1 }
  /" end time: / && skipped {
    printf "  skipped: %s: %s\n", name, reason != "" ? reason : last
    skipped = 0
  }
' "$log"
