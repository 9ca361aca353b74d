#!/bin/sh
# Builds the same sources twice, in two directories of different names and
# depths, as a packager does (prefix /usr, no tests, with debug information),
# the first build tree inside its source tree and the second outside it,
# installs both, and checks that every installed file is the same byte for
# byte and that the module names neither directory.
#   reproducible-build.sh SOURCE-DIR [TOOLCHAIN-FILE]
set -eu
src=$1 toolchain=${2:-}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kov-reproducible-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail () { echo "reproducible-build: $*" >&2; exit 1; }

set --
[ -z "$toolchain" ] || set -- -DCMAKE_TOOLCHAIN_FILE="$toolchain"
for copy in one deeper/second; do
  dir=$tmp/$copy/kov
  build=$dir/build
  [ "$copy" = one ] || build=$tmp/$copy-build
  sh "$src/tests/copy-sources.sh" "$src" "$dir"
  cmake -S "$dir" -B "$build" "$@" -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >"$tmp/configure.log" ||
    { cat "$tmp/configure.log"; fail "configure in $dir"; }
  cmake --build "$build" -j "$(nproc)" >"$tmp/build.log" ||
    { cat "$tmp/build.log"; fail "build in $dir"; }
  DESTDIR="$tmp/root-$(basename "$copy")" cmake --install "$build" >/dev/null
done
readelf --debug-dump=info "$(find "$tmp/root-one" -name 'libkov-glob.so.*.*')" |
  grep -q DW_AT_comp_dir || fail "the module has no debug information"

a=$tmp/root-one b=$tmp/root-second
[ -n "$(find "$a" -name kov-glob.so)" ] || fail "no module installed"
diff -r "$a" "$b" >&2 || fail "two builds of the same sources differ"
named=$(find "$a" -type f -exec grep -a -l -e "$tmp" {} +) || true
[ -z "$named" ] || fail "these name the directory they were built in: $named"
echo "reproducible-build: $(find "$a" -type f | wc -l) installed files, the same in both builds"
