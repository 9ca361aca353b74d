# Cross-builds for 64-bit little-endian MIPS Linux with glibc (the n64
# ABI), with Debian's cross compilers (g++-mips64el-linux-gnuabi64), their
# own C and C++ libraries under /usr/mips64el-linux-gnuabi64, and GoogleTest
# built for the target from Debian's sources (/usr/src/googletest).  The
# tests run through qemu-user, as cross-linux-gnu.cmake says.
#   cmake -S . -B build-mips64el -DCMAKE_TOOLCHAIN_FILE=cmake/mips64el-linux-gnuabi64.cmake
set (KOV_CROSS_TRIPLET mips64el-linux-gnuabi64)
set (KOV_CROSS_QEMU mips64el)
set (CMAKE_SYSTEM_PROCESSOR mips64el)
include (${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
