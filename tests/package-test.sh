#!/bin/sh
# Builds the project as a packager does, in a new build directory: for the
# prefix /usr, without the tests (BUILD_TESTING=OFF, so no GoogleTest or
# Google Benchmark), then checks the installation with install-test.sh and
# that `cpack -G DEB` packs exactly the install layout.
#   package-test.sh SOURCE-DIR VERSION ARCHITECTURE [TOOLCHAIN-FILE]
# ARCHITECTURE is Debian's name of the architecture built for; a cross
# build passes its toolchain file, and its C compiler in $CC.
set -eu
src=$1 version=$2 arch=$3 toolchain=${4:-}
cc=${CC:-gcc}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kov-package-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail () { echo "package-test: $*" >&2; exit 1; }

# GNUInstallDirs gives Debian's multiarch directory to native builds alone;
# a packager cross-building names it, as Debian's tools do.
set --
[ -z "$toolchain" ] || set -- -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_INSTALL_LIBDIR="lib/$("$cc" -print-multiarch)"
cmake -S "$src" -B "$tmp/build" "$@" -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DKOV_MAINTAINER="A Packager <packager@example.org>" \
  >"$tmp/configure.log" || { cat "$tmp/configure.log"; fail "configure"; }
cmake --build "$tmp/build" -j "$(nproc)" >"$tmp/build.log" || { cat "$tmp/build.log"; fail "build"; }
# Nothing of the tests or benchmarks was configured or built.
grep -q -i 'gtest\|benchmark' "$tmp/build/CMakeCache.txt" &&
  fail "the packager's build looked for GoogleTest or Google Benchmark"
if [ -d "$tmp/build/tests" ] || [ -d "$tmp/build/bench" ]; then
  fail "the packager's build has tests or benchmarks"
fi

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$tmp/build/CMakeCache.txt")
[ "$libdir" = "lib/$("$cc" -print-multiarch)" ] ||
  fail "GNUInstallDirs' library directory under /usr is $libdir"
CC=$cc sh "$src/tests/install-test.sh" "$tmp/build" "$src" "$version" "$libdir" "$toolchain"

# The package holds exactly what the installation does.
DESTDIR="$tmp/root" cmake --install "$tmp/build" >/dev/null
(cd "$tmp/root" && find . ! -type d | sed 's|^\.||' | sort) >"$tmp/installed"
(cd "$tmp/build" && cpack -G DEB >"$tmp/cpack.log") || { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$(ls "$tmp"/build/kov-glob_*.deb)
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\.||' | sort >"$tmp/packed"
diff "$tmp/installed" "$tmp/packed" || fail "the package differs from the installation"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] ||
  fail "package architecture $(dpkg-deb -f "$deb" Architecture), not $arch"
case $deb in *_"$arch".deb) ;; *) fail "package file $deb is not for $arch" ;; esac
# The module it packs is built for that architecture.
readelf -h "$tmp/build/kov-glob.so" | grep -q "Machine:.*$(case $arch in
  arm64) echo AArch64 ;; amd64) echo X86-64 ;; *) echo . ;; esac)" ||
  fail "the packed module is not built for $arch"
grep -q "^/usr/$libdir/kov/kov-glob.so$" "$tmp/packed" || fail "no module in the package"
# What a distribution checks: lintian finds no error or warning, pedantic
# or not, and no missing hardening.
if command -v lintian >/dev/null; then
  lintian --pedantic --display-info "$deb" >"$tmp/lintian.log" 2>&1 || true
  if grep -E '^[EW]: |hardening' "$tmp/lintian.log"; then
    fail "lintian's findings above"
  fi
  echo "package-test: lintian: $(grep -c '^[IP]: ' "$tmp/lintian.log") informational or pedantic notes, no error, warning or hardening tag"
else
  echo "package-test: no lintian; the package is not linted" >&2
fi
echo "package-test: $(wc -l <"$tmp/packed") files, packed as installed"
