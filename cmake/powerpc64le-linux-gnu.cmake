# Cross-builds for 64-bit little-endian POWER Linux with glibc, with
# Debian's cross compilers (g++-powerpc64le-linux-gnu), their own C and C++
# libraries under /usr/powerpc64le-linux-gnu, and GoogleTest built for the
# target from Debian's sources (/usr/src/googletest).  The tests run
# through qemu-user, which finds the target's libraries through
# QEMU_LD_PREFIX: programs that the tests start run through binfmt.
#   cmake -S . -B build-ppc64el -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc64le-linux-gnu.cmake
set (KOV_CROSS_TRIPLET powerpc64le-linux-gnu)
set (KOV_CROSS_QEMU ppc64le)
set (CMAKE_SYSTEM_PROCESSOR ppc64le)
include (${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
