# What the cross toolchain files share, for a target whose C library is
# the one Debian's cross compilers bring (libc6-TARGET-cross, under
# /usr/TRIPLET), not a multiarch package: set KOV_CROSS_TRIPLET (such as
# s390x-linux-gnu), KOV_CROSS_QEMU (qemu-user's name of the processor) and
# CMAKE_SYSTEM_PROCESSOR, then include this file.
set (CMAKE_SYSTEM_NAME Linux)
set (CMAKE_C_COMPILER ${KOV_CROSS_TRIPLET}-gcc)
set (CMAKE_CXX_COMPILER ${KOV_CROSS_TRIPLET}-g++)
set (CMAKE_LIBRARY_ARCHITECTURE ${KOV_CROSS_TRIPLET})
set (KOV_CROSS_SYSROOT /usr/${KOV_CROSS_TRIPLET})
# Libraries, headers and packages for the target only from its own tree
# and from the prefixes given (an installation of this project for the
# target, say); programs from the build machine.
set (CMAKE_FIND_ROOT_PATH ${KOV_CROSS_SYSROOT} ${CMAKE_PREFIX_PATH})
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The emulator finds the target's loader and files such as its locales
# under the prefix QEMU_LD_PREFIX names, and the loader finds the libraries
# that go with it first in LD_LIBRARY_PATH: before the multiarch
# directories, where a target's libc6 of another version may be installed
# (libc6:ppc64el, for the Debian package's cross build), which would not
# go with this loader.  Both are in the environment of the programs CTest
# starts, so that the programs they start through binfmt have them too; a
# test run by hand needs them the same way.
find_program (KOV_QEMU NAMES qemu-${KOV_CROSS_QEMU}-static qemu-${KOV_CROSS_QEMU})
if (KOV_QEMU)
  set (CMAKE_CROSSCOMPILING_EMULATOR env QEMU_LD_PREFIX=${KOV_CROSS_SYSROOT}
    LD_LIBRARY_PATH=${KOV_CROSS_SYSROOT}/lib ${KOV_QEMU})
endif ()
