# Cross-builds for IBM Z (s390x, 64-bit big-endian) Linux with glibc, with
# Debian's cross compilers (g++-s390x-linux-gnu), their own C and C++
# libraries under /usr/s390x-linux-gnu, and GoogleTest built for the target
# from Debian's sources (/usr/src/googletest).  The tests run through
# qemu-user, which finds the target's libraries through QEMU_LD_PREFIX:
# programs that the tests start run through binfmt.
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set (KOV_CROSS_TRIPLET s390x-linux-gnu)
set (KOV_CROSS_QEMU s390x)
set (CMAKE_SYSTEM_PROCESSOR s390x)
include (${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
