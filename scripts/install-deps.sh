#!/bin/sh
# Installs what building and testing need and a fresh machine may lack.
# Required: CMake, gcc and g++, make, binutils and GoogleTest.  Optional,
# each check or stage skipped without it: valgrind (memory checks), clang
# with libFuzzer's runtime (the fuzzers), Google Benchmark, pkg-config (the
# install test's pkg-config hosts), abigail-tools (the ABI baseline), bash
# (the comparison with bash), clang-format and shellcheck (the form of the
# sources), clang-tidy and cppcheck (the static analysis), gcovr (the
# coverage report), groff (the manual pages' lint), debhelper, dpkg-dev,
# devscripts, lintian and autopkgtest (the Debian source package), the
# en_US.UTF-8 locale (the collation tests) and the zh_TW locale, in BIG5
# (the example shell's multibyte reading).  The
# aarch64 stage is optional too: Debian's cross compilers, qemu-user with
# binfmt, gdb-multiarch, and arm64's C library, C++ library and GoogleTest (from Debian's
# arm64 packages, dpkg --add-architecture arm64); as root this script
# installs them and registers qemu with binfmt_misc, and a failure there
# only skips the stage.  So are the ppc64el, s390x and mips64el stages:
# Debian's cross compilers with their own C libraries, qemu-user and
# GoogleTest's sources.
# As root, installs whatever is missing with apt-get; otherwise, or with
# KOV_INSTALL_NOTHING=1 in the environment, stops only when something
# required is missing, and names the optional parts that will be skipped.
# Does nothing for what is already there.
#   install-deps.sh          what the tests need
#   install-deps.sh --demo   what the demo needs: CMake, a C and a C++
#                            compiler, make and binutils
set -eu
mode=${1:-test}

have () { command -v "$1" >/dev/null 2>&1; }
required="" optional=""
need () { required="$required $1"; }
want () { optional="$optional $1"; }

have cmake || need cmake
have g++ || need g++
have gcc || need gcc
have make || need make
have readelf || need binutils
if [ "$mode" = --demo ]; then
  [ -z "$required" ] && exit 0
  if [ "$(id -u)" != 0 ] || [ -n "${KOV_INSTALL_NOTHING:-}" ]; then
    echo "install-deps: missing, and required:$required; run as root without KOV_INSTALL_NOTHING to install" >&2
    exit 1
  fi
  echo "install-deps: installing$required with apt-get" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null
  # shellcheck disable=SC2086
  apt-get install -y -q $required >/dev/null
  exit 0
fi
[ -f /usr/include/gtest/gtest.h ] || need libgtest-dev

have valgrind || want valgrind
have pkg-config || want pkg-config
have clang || want clang
# libFuzzer's runtime comes with the installed clang's major version, or the
# distribution's default clang when there is none yet.
clang_major=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a >/dev/null 2>&1 ||
  want "libclang-rt-${clang_major:-14}-dev"
have abidiff || want abigail-tools
have bash || want bash
have clang-format || want clang-format
have clang-tidy || want clang-tidy
have cppcheck || want cppcheck
have gcovr || want gcovr
have shellcheck || want shellcheck
have groff || want groff-base
have lintian || want lintian
# The Debian source package's stage.
have dh || want debhelper
have dpkg-buildpackage || want dpkg-dev
have debuild || want devscripts
have autopkgtest || want autopkgtest
[ -f /usr/include/benchmark/benchmark.h ] || want libbenchmark-dev
# en_US.UTF-8 for the collation tests, zh_TW (BIG5) for the example shell's
# reading of a multibyte encoding whose trail bytes include the backslash.
need_locale=0
{ [ -f /usr/lib/locale/locale-archive ] &&
  locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$' &&
  locale -a 2>/dev/null | grep -qi '^zh_TW$'; } || need_locale=1

# The aarch64 stage's tools: nothing is installed for them when the
# cross compiler is there and arm64 programs already run.
arm64_missing=""
have aarch64-linux-gnu-g++ || arm64_missing="$arm64_missing g++-aarch64-linux-gnu"
have qemu-aarch64-static || arm64_missing="$arm64_missing qemu-user-static"
have update-binfmts || arm64_missing="$arm64_missing binfmt-support"
have gdb-multiarch || arm64_missing="$arm64_missing gdb-multiarch"
[ -e /lib/ld-linux-aarch64.so.1 ] || arm64_missing="$arm64_missing libc6:arm64"
[ -e /usr/lib/aarch64-linux-gnu/libstdc++.so.6 ] ||
  arm64_missing="$arm64_missing libstdc++6:arm64"
[ -f /usr/lib/aarch64-linux-gnu/libgtest.a ] ||
  arm64_missing="$arm64_missing libgtest-dev:arm64"
arm64_binfmt=0
[ -f /proc/sys/fs/binfmt_misc/qemu-aarch64 ] || arm64_binfmt=1

# The ppc64el, s390x and mips64el stages' tools: Debian's cross compilers,
# which bring the target's C and C++ libraries (libc6-TARGET-cross, under
# /usr/TRIPLET; the multiarch libc6:s390x may lag the build machine's and
# not install beside it), qemu-user, and GoogleTest's sources, built for
# the target in the cross build.
cross_missing=""
for triplet in powerpc64le-linux-gnu s390x-linux-gnu mips64el-linux-gnuabi64; do
  have "$triplet-g++" || cross_missing="$cross_missing g++-$triplet"
done
[ -f /usr/src/googletest/CMakeLists.txt ] || cross_missing="$cross_missing googletest"
have qemu-s390x-static || cross_missing="$cross_missing qemu-user-static"
# s390x is big-endian: the locales the tests use are compiled for it, into
# its C library's tree, where qemu-user looks first.
s390x_locales=/usr/s390x-linux-gnu/usr/lib/locale
[ -d "$s390x_locales/zh_TW" ] || cross_missing="$cross_missing s390x-locales"
# The Debian package's cross builds need the target's multiarch C library
# (libc6-dev:ARCH).  libc6:s390x may not install beside the build
# machine's (the s390x archive can be an update behind): that cross build
# is then skipped, and the s390x stage's tests use the cross compiler's.
multiarch_missing=""
for a in arm64 ppc64el s390x mips64el; do
  dpkg -s "libc6-dev:$a" >/dev/null 2>&1 || multiarch_missing="$multiarch_missing $a"
done
cross_binfmt=0
for q in ppc64le s390x mips64el; do
  [ -f "/proc/sys/fs/binfmt_misc/qemu-$q" ] || cross_binfmt=1
done

# Registers qemu-user for the processors named (aarch64, ppc64le, s390x,
# mips64el) with binfmt_misc, so that the target's programs and the
# programs they start run as they are.
enable_binfmt () {
  [ -f /proc/sys/fs/binfmt_misc/register ] ||
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null ||
    return 1
  for q in "$@"; do
    update-binfmts --enable "qemu-$q" >/dev/null 2>&1 || true
    [ -f "/proc/sys/fs/binfmt_misc/qemu-$q" ] || return 1
  done
}

install_arm64 () {
  if [ -n "$arm64_missing" ]; then
    echo "install-deps: installing the aarch64 stage's tools:$arm64_missing" >&2
    dpkg --print-foreign-architectures | grep -qx arm64 ||
      dpkg --add-architecture arm64 || return 1
    retry apt-get update -q >/dev/null || return 1
    # shellcheck disable=SC2086
    retry apt-get install -y -q $arm64_missing >/dev/null || return 1
  fi
  enable_binfmt aarch64
}

install_cross () {
  packages=$(echo "$cross_missing" | sed 's/ s390x-locales//')
  if [ -n "$packages" ]; then
    echo "install-deps: installing the ppc64el, s390x and mips64el stages' tools:$packages" >&2
    retry apt-get update -q >/dev/null || return 1
    # shellcheck disable=SC2086
    retry apt-get install -y -q $packages binfmt-support >/dev/null ||
      return 1
  fi
  # Every architecture added first, so that one update reads them all.
  for a in $multiarch_missing; do
    dpkg --print-foreign-architectures | grep -qx "$a" ||
      dpkg --add-architecture "$a" || true
  done
  if [ -n "$multiarch_missing" ] && retry apt-get update -q >/dev/null; then
    for a in $multiarch_missing; do
      apt-get install -y -q "libc6-dev:$a" >/dev/null 2>&1 ||
        echo "install-deps: libc6-dev:$a does not install here; its Debian cross build will be skipped" >&2
    done
  fi
  if [ ! -d "$s390x_locales/zh_TW" ]; then
    mkdir -p "$s390x_locales" &&
      localedef --big-endian --no-archive -i C -f UTF-8 "$s390x_locales/C.utf8" &&
      localedef --big-endian --no-archive -i en_US -f UTF-8 "$s390x_locales/en_US.utf8" &&
      localedef --big-endian --no-archive -i zh_TW -f BIG5 "$s390x_locales/zh_TW" ||
      return 1
  fi
  enable_binfmt ppc64le s390x mips64el
}

[ -n "$required$optional$arm64_missing$cross_missing$multiarch_missing" ] ||
  [ "$need_locale" = 1 ] || [ "$arm64_binfmt" = 1 ] ||
  [ "$cross_binfmt" = 1 ] || exit 0

if [ "$(id -u)" != 0 ] || [ -n "${KOV_INSTALL_NOTHING:-}" ]; then
  why="not root"
  [ -z "${KOV_INSTALL_NOTHING:-}" ] || why="KOV_INSTALL_NOTHING is set"
  if [ -n "$optional" ] || [ "$need_locale" = 1 ]; then
    echo "install-deps: $why; skipping what needs:$optional$([ "$need_locale" = 1 ] && echo ' the en_US.UTF-8 and zh_TW locales')" >&2
  fi
  if [ -n "$arm64_missing" ] || [ "$arm64_binfmt" = 1 ]; then
    echo "install-deps: $why; the aarch64 stage lacks:$arm64_missing$([ "$arm64_binfmt" = 1 ] && echo ' qemu-aarch64 in binfmt_misc')" >&2
  fi
  if [ -n "$cross_missing" ] || [ "$cross_binfmt" = 1 ]; then
    echo "install-deps: $why; the ppc64el, s390x and mips64el stages lack:$cross_missing$([ "$cross_binfmt" = 1 ] && echo ' qemu-ppc64le, qemu-s390x and qemu-mips64el in binfmt_misc')" >&2
  fi
  if [ -n "$required" ]; then
    echo "install-deps: missing, and required:$required; run as root without KOV_INSTALL_NOTHING to install" >&2
    exit 1
  fi
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
# A registry that stumbles once is tried again.
retry () {
  for try in 1 2 3; do
    "$@" && return 0
    echo "install-deps: '$*' failed (try $try of 3)" >&2
    sleep 5
  done
  return 1
}
packages="$required$optional"
[ "$need_locale" = 0 ] || packages="$packages locales"
if [ -n "$packages" ]; then
  retry apt-get update -q >/dev/null
  # shellcheck disable=SC2086
  retry apt-get install -y -q $packages >/dev/null
fi
if [ "$need_locale" = 1 ]; then
  for l in 'en_US.UTF-8 UTF-8' 'zh_TW BIG5'; do
    sed -i "s/^# *\($l\)\$/\1/" /etc/locale.gen
    grep -q "^$l\$" /etc/locale.gen || echo "$l" >> /etc/locale.gen
  done
  locale-gen >/dev/null
fi
if [ -n "$arm64_missing" ] || [ "$arm64_binfmt" = 1 ]; then
  install_arm64 || echo "install-deps: the aarch64 stage's tools could not be set up; the stage will be skipped" >&2
fi
if [ -n "$cross_missing$multiarch_missing" ] || [ "$cross_binfmt" = 1 ]; then
  install_cross || echo "install-deps: the ppc64el, s390x and mips64el stages' tools could not be set up; the stages will be skipped" >&2
fi
