#!/bin/sh
# Builds the project as a packager does, in a new build directory: for the
# prefix /usr, without the tests (BUILD_TESTING=OFF, so no GoogleTest or
# Google Benchmark), then checks the installation with install-test.sh and
# the layout a distribution's package takes from it.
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
  -DBUILD_TESTING=OFF >"$tmp/configure.log" || { cat "$tmp/configure.log"; fail "configure"; }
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

# Installed for /usr: the library in the public library directory, the
# plug-in's name a link to it in the module directory, and the programs
# finding the library without a run path outside their installation.
DESTDIR="$tmp/root" cmake --install "$tmp/build" >/dev/null
r=$tmp/root/usr
[ -f "$r/$libdir/libkov-glob.so.$version" ] || fail "no library in /usr/$libdir"
[ "$(readlink "$r/$libdir/libkov-glob.so.0")" = "libkov-glob.so.$version" ] ||
  fail "libkov-glob.so.0 is not a link to the library"
[ "$(readlink "$r/$libdir/kov/kov-glob.so")" = ../libkov-glob.so.0 ] ||
  fail "the module directory's kov-glob.so is not a link to the library"
readelf -d "$r/$libdir/libkov-glob.so.$version" | grep -q 'SONAME.*\[libkov-glob\.so\.0\]' ||
  fail "the library's soname is not libkov-glob.so.0"
# Under /usr the loader finds the library by itself: no run path at all.
for p in kov-shell kov-expand; do
  runpath=$(readelf -d "$r/bin/$p" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
  [ -z "$runpath" ] || fail "$p has the run path $runpath under /usr"
done
readelf -d "$r/bin/kov-shell" | grep -q 'NEEDED.*\[libkov-glob\.so\.0\]' ||
  fail "kov-shell does not need libkov-glob.so.0"
# The module it installs is built for the architecture.
readelf -h "$r/$libdir/libkov-glob.so.$version" | grep -q "Machine:.*$(case $arch in
  arm64) echo AArch64 ;; amd64) echo X86-64 ;; ppc64el) echo PowerPC64 ;;
  s390x) echo S/390 ;; mips64el) echo MIPS ;; *) echo . ;; esac)" ||
  fail "the module is not built for $arch"
# pkg-config's link line under /usr needs no run path.
# shellcheck disable=SC2016
grep -qx 'Libs: -L${libdir} -lkov-glob' "$r/$libdir/pkgconfig/kov-glob.pc" ||
  fail "pkg-config's link line under /usr: $(grep '^Libs:' "$r/$libdir/pkgconfig/kov-glob.pc")"
echo "package-test: $(cd "$tmp/root" && find . ! -type d | wc -l) files installed for /usr"
