#!/bin/sh
# Installs the build into a temporary prefix and uses the installed files
# alone, as a host project would:
#   install-test.sh BUILD-DIR SOURCE-DIR VERSION LIBDIR [TOOLCHAIN-FILE]
# LIBDIR is GNUInstallDirs' library directory of the build (lib, or
# lib/x86_64-linux-gnu under /usr).  The hosts are built with $CC and $CXX
# (cc and c++ by default), and with TOOLCHAIN-FILE in CMake, for a cross
# build.
set -eu
build=$1 src=$2 version=$3 libdir=$4 toolchain=${5:-}
cc=${CC:-cc} cxx=${CXX:-c++}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kov-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
p=$tmp/prefix
fail () { echo "install-test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$p" >/dev/null
for f in "$libdir/kov/kov-glob.so" "$libdir/libkov-glob.so.0" \
    "$libdir/libkov-glob.so" include/kov/list.h \
    include/kov/kov-sys-utils.h include/kov/glob_plugin.h \
    include/kov/kov-version.h bin/kov-expand "$libdir/pkgconfig/kov-glob.pc" \
    "$libdir/cmake/kov-glob/kov-glob-config.cmake" \
    "$libdir/cmake/kov-glob/kov-glob-config-version.cmake"; do
  [ -f "$p/$f" ] || fail "$f is not installed"
done

# Each header compiles on its own, as strict ISO C and as C++, included by
# the project's name, beside a host's own list.h on the include path: the
# installed headers reach each other, not the host's.
mkdir "$tmp/host-include"
printf '#error "the host'"'"'s own list.h was included"\n' >"$tmp/host-include/list.h"
for h in list.h kov-sys-utils.h glob_plugin.h kov-version.h; do
  printf '#include <kov/%s>\nint main (void) { return 0; }\n' "$h" |
    "$cc" -std=c11 -pedantic -Wall -Wextra -Werror -I"$tmp/host-include" \
      -I"$p/include" -x c - -o "$tmp/h" ||
    fail "<kov/$h> does not compile alone as C"
  printf '#include <kov/%s>\nint main () { return 0; }\n' "$h" |
    "$cxx" -std=c++17 -pedantic -Wall -Wextra -Werror -I"$tmp/host-include" \
      -I"$p/include" -x c++ - -o "$tmp/h" ||
    fail "<kov/$h> does not compile alone as C++"
done

# A host built with pkg-config's flags loads the module it names.
export PKG_CONFIG_PATH="$p/$libdir/pkgconfig"
if command -v pkg-config >/dev/null; then
  [ "$(pkg-config --modversion kov-glob)" = "$version" ] || fail "pkg-config version"
  # The header's version macros say the same.
  # shellcheck disable=SC2046
  printf '#include <kov/kov-version.h>\n#include <stdio.h>\nint main (void) { printf ("%%d.%%d.%%d %%s", KOV_GLOB_VERSION_MAJOR, KOV_GLOB_VERSION_MINOR, KOV_GLOB_VERSION_PATCH, KOV_GLOB_VERSION); return 0; }\n' |
    "$cc" -std=c11 -pedantic -Wall -Werror $(pkg-config --cflags kov-glob) -x c - -o "$tmp/version"
  [ "$("$tmp/version")" = "$version $version" ] ||
    fail "the version macros say $("$tmp/version"), pkg-config $version"
  module=$(pkg-config --variable=module kov-glob)
  [ -f "$module" ] || fail "pkg-config's module $module does not exist"
  # Its directories are the installation's own, without pkgconfig/...
  [ "$module" = "$p/$libdir/kov/kov-glob.so" ] || fail "pkg-config's module is $module"
  case "$(pkg-config --cflags --libs kov-glob)" in
  *pkgconfig/..*) fail "pkg-config's flags go through pkgconfig/..: $(pkg-config --cflags --libs kov-glob)" ;;
  esac
  # shellcheck disable=SC2046
  "$cc" -std=c11 -pedantic -Wall -Wextra -Werror -D_POSIX_C_SOURCE=200809L \
    -I"$tmp/host-include" $(pkg-config --cflags kov-glob) -I"$src/tests/support" "$src/tests/c_host.c" \
    -o "$tmp/host-pc"
  "$tmp/host-pc" "$module" "$src/tests/c_host.c" || fail "pkg-config host"

  # A host linked against the module with pkg-config's link line calls the
  # libraries directly.
  # shellcheck disable=SC2046
  "$cc" -std=c11 -pedantic -Wall -Wextra -Werror -D_POSIX_C_SOURCE=200809L \
    -I"$tmp/host-include" $(pkg-config --cflags kov-glob) -I"$src/tests/support" \
    "$src/tests/linked_host.c" $(pkg-config --libs kov-glob) -o "$tmp/linked-pc"
  "$tmp/linked-pc" "$src/tests/c_host.c" "$module" || fail "pkg-config linked host"

  # The installed examples build as their comments say, and run.
  ex=$p/share/doc/kov-glob/examples
  # shellcheck disable=SC2046
  "$cc" -std=c11 -pedantic -Wall -Wextra -Werror \
    "$ex/load-host.c" $(pkg-config --cflags kov-glob) -ldl \
    -DKOV_MODULE="\"$module\"" -o "$tmp/load-host"
  # shellcheck disable=SC2046
  "$cc" -std=c11 -pedantic -Wall -Wextra -Werror \
    "$ex/linked-host.c" $(pkg-config --cflags --libs kov-glob) -o "$tmp/linked-host"
  for h in load-host linked-host; do
    [ "$("$tmp/$h" ls "$src/tests/c_h[o]st.c")" = "ls $src/tests/c_host.c" ] ||
      fail "the installed example $h does not expand"
  done
else
  echo "install-test: no pkg-config; its hosts are not built" >&2
fi

# The same host built with find_package.
set --
[ -z "$toolchain" ] || set -- -DCMAKE_TOOLCHAIN_FILE="$toolchain"
cmake -S "$src/tests/install-consumer" -B "$tmp/consumer" "$@" \
  -DCMAKE_PREFIX_PATH="$p" -DKOV_TESTS="$src/tests" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
"$tmp/consumer/host" "$(cat "$tmp/consumer/module-path.txt")" "$src/tests/c_host.c" ||
  fail "find_package host"
"$tmp/consumer/linked" "$src/tests/c_host.c" "$(cat "$tmp/consumer/module-path.txt")" || fail "find_package linked host"

# The manual pages and the documentation.
for f in share/man/man1/kov-expand.1.gz share/man/man1/kov-shell.1.gz \
    share/man/man3/kov-list.3.gz share/man/man3/kov-sys-utils.3.gz \
    share/man/man7/kov-glob.7.gz share/doc/kov-glob/README.md \
    share/doc/kov-glob/LICENSE share/doc/kov-glob/changelog.gz \
    share/doc/kov-glob/AUTHORS \
    share/doc/kov-glob/examples/kov-shell/main.c bin/kov-shell; do
  [ -f "$p/$f" ] || fail "$f is not installed"
done
# Every exported name, and the macro list_entry, has a manual page: a link
# to the page documenting it.
{ grep -v '^#' "$src/tests/exported-symbols.txt"; echo list_entry; } | while read -r name; do
  page=$p/share/man/man3/$name.3.gz
  [ -e "$page" ] || fail "no manual page for $name"
  gzip -dc "$page" | grep -q "$name" || fail "the page of $name does not name it"
  if man -M "$p/share/man" -w 3 "$name" >/dev/null 2>&1; then
    [ "$(readlink -f "$(man -M "$p/share/man" -w 3 "$name")")" = \
      "$(readlink -f "$page")" ] ||
      fail "man 3 $name finds $(man -M "$p/share/man" -w 3 "$name")"
  fi
done
# The installed example shell finds the installed module by itself.
[ "$(echo 'echo hello *.none' | "$p/bin/kov-shell")" = "hello *.none" ] ||
  fail "the installed kov-shell does not run"

# The installed demo host finds the installed module by itself.
out=$("$p/bin/kov-expand" "$src/tests/c_host.[c]")
[ "$out" = "$src/tests/c_host.c" ] || fail "installed kov-expand printed: $out"
[ "$("$p/bin/kov-expand" --version)" = "kov-expand $version" ] || fail "--version"
echo "install-test: installed files work out of tree"
