# Cross-builds for 64-bit ARM Linux with glibc, with Debian's cross
# compilers (g++-aarch64-linux-gnu); arm64's GoogleTest and C library come
# from Debian's arm64 packages (dpkg --add-architecture arm64).  The tests
# run through qemu-user: programs that the tests start run through binfmt,
# with arm64's C library installed.
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set (CMAKE_SYSTEM_NAME Linux)
set (CMAKE_SYSTEM_PROCESSOR aarch64)
set (CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set (CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set (CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
find_program (KOV_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if (KOV_QEMU_AARCH64)
  set (CMAKE_CROSSCOMPILING_EMULATOR ${KOV_QEMU_AARCH64})
endif ()
