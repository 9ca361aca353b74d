#!/bin/sh
# Installs what building and testing need and a fresh machine may lack:
# compilers (clang with libFuzzer's runtime for the fuzzers), CMake,
# GoogleTest, Google Benchmark, valgrind, pkg-config, abigail-tools (the ABI
# baseline check), bash (the differential check), clang-format and
# shellcheck (the form of the sources), and a collating locale for the
# locale tests.  Does nothing for what is already there.
set -eu

need=""
have () { command -v "$1" >/dev/null 2>&1; }
have cmake || need="$need cmake"
have g++ || need="$need g++"
have gcc || need="$need gcc"
have valgrind || need="$need valgrind"
have readelf || need="$need binutils"
have pkg-config || need="$need pkg-config"
have clang || need="$need clang"
have bash || need="$need bash"
have clang-format || need="$need clang-format"
have shellcheck || need="$need shellcheck"
have groff || need="$need groff-base"
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
  need="$need libclang-rt-14-dev"
have abidiff || need="$need abigail-tools"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
[ -f /usr/include/benchmark/benchmark.h ] || need="$need libbenchmark-dev"
[ -f /usr/lib/locale/locale-archive ] && locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$' ||
  need_locale=1

if [ -n "$need" ] || [ "${need_locale:-0}" = 1 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "install-deps: missing:$need${need_locale:+ en_US.UTF-8 locale}; run as root to install" >&2
    exit 1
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
  retry apt-get update -q >/dev/null
  [ -z "${need_locale:-}" ] || need="$need locales"
  # shellcheck disable=SC2086
  retry apt-get install -y -q $need >/dev/null
  if [ "${need_locale:-0}" = 1 ]; then
    sed -i 's/^# *\(en_US.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen || echo 'en_US.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null
  fi
fi
