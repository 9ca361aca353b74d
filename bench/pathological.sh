#!/bin/sh
# Times the worst patterns for glob(3)'s matcher over a directory of long
# names, through the whole demo host (process start included): many stars
# that can each match almost anything, long bracket sets, and a deep
# */*/*/* over a wide tree.  Prints the median of 5 runs per pattern and
# locale, in milliseconds.
#   bench/pathological.sh [KOV-EXPAND]
set -eu
expand=$(readlink -f "${1:-$(dirname "$0")/../build/kov-expand}")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kov-patho-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# 1000 names of 250 bytes: 'a' runs with no 'b', so a pattern ending in b
# can fail only after trying every split; and a 5-level tree, 6 wide.
long=$(printf '%0250d' 0 | tr 0 a)
i=0
while [ $i -lt 1000 ]; do
  : > "$tmp/${long%????}$(printf '%04d' $i)"
  i=$((i + 1))
done
mkdir "$tmp/tree"
(cd "$tmp/tree" && for a in 1 2 3 4 5 6; do for b in 1 2 3 4 5 6; do
  for c in 1 2 3 4 5 6; do mkdir -p "$a/$b/$c" && for d in 1 2 3 4 5 6; do
    : > "$a/$b/$c/$d"; done; done; done; done)

set_all=$(printf '%s' abcdefghijklmnopqrstuvwxyz0123456789)
median_ms () {
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    (cd "$tmp" && LC_ALL=$1 "$expand" -- "$2" > /dev/null)
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
  done | sort -n | sed -n 3p | awk '{ printf "%.1f", $1 / 1000 }'
}

echo "1000 names of 250 bytes (a...a and 4 digits); S stands for $set_all"
printf '%-28s %10s %14s\n' pattern "C (ms)" "C.UTF-8 (ms)"
for p in '*' '*a*a*a*a*a*b' '*a*a*a*a*a*a*a*a*a*a*b' '*?*?*?*?*?*?*b' \
    '*[a]*[a]*[a]*[a]*[a]*b' "[$set_all][$set_all][$set_all]*b" \
    "*[!$set_all]*" "*[!$set_all]*[!$set_all]*" 'tree/*/*/*/*' 'tree/*/*/*/[!x]'; do
  shown=$(printf '%s' "$p" | sed "s/$set_all/S/g")
  printf '%-28s %10s %14s\n' "$shown" "$(median_ms C "$p")" "$(median_ms C.UTF-8 "$p")"
done
