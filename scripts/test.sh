#!/bin/sh
# Builds everything and runs the whole test suite, installing what a fresh
# machine lacks first; checks the sources' form (scripts/lint.sh) and runs
# the static analysis (scripts/analyze.sh), then:
#   1. the plain build (build/): every test, the binary-interface and
#      installation checks, and valgrind memcheck runs;
#   2. the same tests built with AddressSanitizer and UndefinedBehavior-
#      Sanitizer, leak detection on (build-asan/);
#   3. coverage (build-coverage/, scripts/coverage.sh): line and branch
#      figures of src/ and the example shell, and an HTML report;
#   4. ThreadSanitizer (build-tsan/): the tests labelled threads, those
#      that run the module on several threads at once;
#   5. the fuzzers, built with clang and libFuzzer, each run for a bounded
#      time from the committed seed corpus (build-fuzz/);
#   6. the plain build cross-built for aarch64, ppc64el, s390x and mips64el
#      (build-aarch64/, build-ppc64el/, build-s390x/, build-mips64el/), its
#      tests run under qemu-user, each when its cross tools are there;
#   7. the Debian source package built from a clean copy of the tree,
#      linted, cross-built for arm64 and, as root, tested with autopkgtest
#      (tests/debian-package.sh), when debhelper and dpkg-dev are there.
# A stage whose tools are missing is skipped, and says so.  Each stage
# prints how long it took.
# Usage: scripts/test.sh
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
sh scripts/install-deps.sh

# stage NAME: ends the stage before (printing its duration) and starts NAME.
started=$(date +%s) current=""
stage () {
  now=$(date +%s)
  [ -z "$current" ] || echo "== $current: $((now - started)) s"
  started=$now current=$1
  [ -z "$1" ] || echo "== $1"
}
trap 'stage ""' EXIT

stage "form of the sources"
sh scripts/lint.sh

if ! command -v clang-tidy >/dev/null || ! command -v cppcheck >/dev/null; then
  stage ""
  echo "== static analysis skipped: needs clang-tidy and cppcheck"
else
  stage "static analysis: clang-tidy, cppcheck, gcc -fanalyzer"
  sh scripts/analyze.sh
fi

stage "plain build"
cmake -S . -B build >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"
sh tests/skip-reasons.sh build

stage "sanitizers: address, undefined"
cmake -S . -B build-asan -DKOV_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs"
sh tests/skip-reasons.sh build-asan

if ! command -v gcovr >/dev/null; then
  stage ""
  echo "== coverage skipped: needs gcovr"
else
  stage "coverage: lines and branches of src/ and the example shell"
  sh scripts/coverage.sh
fi

# ThreadSanitizer's runtime comes with gcc's libtsan.
if ! echo 'int main (void) { return 0; }' |
    cc -fsanitize=thread -x c -o /dev/null - 2>/dev/null; then
  stage ""
  echo "== ThreadSanitizer skipped: the compiler cannot link -fsanitize=thread (libtsan)"
else
  stage "ThreadSanitizer: the tests labelled threads"
  cmake -S . -B build-tsan -DKOV_SANITIZE=thread >/dev/null
  cmake --build build-tsan -j "$jobs"
  TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1 \
    ctest --test-dir build-tsan --output-on-failure --no-tests=error \
      -j "$jobs" -L '^threads$'
  sh tests/skip-reasons.sh build-tsan
fi

if ! command -v clang >/dev/null ||
    ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  stage ""
  echo "== fuzzers skipped: no clang with libFuzzer's runtime"
else
  stage "fuzzers (clang, libFuzzer), ${KOV_FUZZ_SECONDS:-20} s each"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKOV_FUZZ=ON \
    -DKOV_FUZZ_SECONDS="${KOV_FUZZ_SECONDS:-20}" >/dev/null
  cmake --build build-fuzz -j "$jobs"
  ctest --test-dir build-fuzz --output-on-failure --no-tests=error -j "$jobs"
  sh tests/skip-reasons.sh build-fuzz
fi

# cross_stage NAME TOOLCHAIN BUILD MISSING: the plain build cross-built for
# NAME with cmake/TOOLCHAIN.cmake in BUILD, its tests under qemu-user;
# skipped, saying so, when MISSING (the tools it lacks) is not empty.
cross_stage () {
  if [ -n "$4" ]; then
    stage ""
    echo "== $1 skipped: missing$4"
    return 0
  fi
  stage "$1: cross-built, tested under qemu-user"
  cmake -S . -B "$3" -DCMAKE_TOOLCHAIN_FILE="cmake/$2.cmake" >/dev/null
  cmake --build "$3" -j "$jobs"
  ctest --test-dir "$3" --output-on-failure --no-tests=error -j "$jobs"
  sh tests/skip-reasons.sh "$3"
}
binfmt () {
  grep -qx enabled "/proc/sys/fs/binfmt_misc/qemu-$1" 2>/dev/null ||
    echo " qemu-$1-in-binfmt_misc"
}

# aarch64 needs Debian's cross compiler, arm64's GoogleTest, and
# qemu-aarch64 registered with binfmt_misc (install-deps.sh sets them up as
# root).
missing=""
command -v aarch64-linux-gnu-g++ >/dev/null || missing="$missing g++-aarch64-linux-gnu"
[ -f /usr/lib/aarch64-linux-gnu/libgtest.a ] || missing="$missing libgtest-dev:arm64"
missing="$missing$(binfmt aarch64)"
cross_stage aarch64 aarch64-linux-gnu build-aarch64 "$missing"

# ppc64el (little-endian), s390x (big-endian) and mips64el need Debian's
# cross compilers, which bring the target's C and C++ libraries,
# GoogleTest's sources, and qemu registered with binfmt_misc.
for target in ppc64el:powerpc64le-linux-gnu:ppc64le s390x:s390x-linux-gnu:s390x \
    mips64el:mips64el-linux-gnuabi64:mips64el; do
  name=${target%%:*} rest=${target#*:}
  triplet=${rest%%:*} qemu=${rest#*:}
  missing=""
  command -v "$triplet-g++" >/dev/null || missing="$missing g++-$triplet"
  [ -f /usr/src/googletest/CMakeLists.txt ] || missing="$missing googletest"
  missing="$missing$(binfmt "$qemu")"
  [ "$name" != s390x ] || [ -d /usr/s390x-linux-gnu/usr/lib/locale/zh_TW ] ||
    missing="$missing big-endian-locales"
  cross_stage "$name" "$triplet" "build-$name" "$missing"
done

if ! command -v dh >/dev/null || ! command -v dpkg-buildpackage >/dev/null ||
    ! command -v lintian >/dev/null; then
  stage ""
  echo "== Debian source package skipped: needs debhelper, dpkg-dev and lintian"
else
  stage "Debian source package"
  sh tests/debian-package.sh .
fi
