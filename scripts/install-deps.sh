#!/bin/sh
# Installs what building and testing need and a fresh machine may lack.
# Required: CMake, gcc and g++, make, binutils and GoogleTest.  Optional,
# each check or stage skipped without it: valgrind (memory checks), clang
# with libFuzzer's runtime (the fuzzers), Google Benchmark, pkg-config (the
# install test's pkg-config hosts), abigail-tools (the ABI baseline), bash
# (the comparison with bash), clang-format and shellcheck (the form of the
# sources), groff (the manual pages' lint), dpkg-dev's dpkg-deb (the
# package test) and the en_US.UTF-8 locale (the collation tests).
# As root, installs whatever is missing with apt-get; otherwise stops only
# when something required is missing, and names the optional parts that
# will be skipped.  Does nothing for what is already there.
set -eu

have () { command -v "$1" >/dev/null 2>&1; }
required="" optional=""
need () { required="$required $1"; }
want () { optional="$optional $1"; }

have cmake || need cmake
have g++ || need g++
have gcc || need gcc
have make || need make
have readelf || need binutils
[ -f /usr/include/gtest/gtest.h ] || need libgtest-dev

have valgrind || want valgrind
have pkg-config || want pkg-config
have clang || want clang
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
  want libclang-rt-14-dev
have abidiff || want abigail-tools
have bash || want bash
have clang-format || want clang-format
have shellcheck || want shellcheck
have groff || want groff-base
have dpkg-deb || want dpkg
[ -f /usr/include/benchmark/benchmark.h ] || want libbenchmark-dev
need_locale=0
{ [ -f /usr/lib/locale/locale-archive ] &&
  locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$'; } || need_locale=1

[ -n "$required$optional" ] || [ "$need_locale" = 1 ] || exit 0

if [ "$(id -u)" != 0 ]; then
  if [ -n "$optional" ] || [ "$need_locale" = 1 ]; then
    echo "install-deps: not root; skipping what needs:$optional$([ "$need_locale" = 1 ] && echo ' the en_US.UTF-8 locale')" >&2
  fi
  if [ -n "$required" ]; then
    echo "install-deps: missing, and required:$required; run as root to install" >&2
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
retry apt-get update -q >/dev/null
# shellcheck disable=SC2086
retry apt-get install -y -q $packages >/dev/null
if [ "$need_locale" = 1 ]; then
  sed -i 's/^# *\(en_US.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen || echo 'en_US.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi
