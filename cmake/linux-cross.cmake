# The part shared by the Linux cross-builds (linux-aarch64.cmake, linux-s390x.cmake,
# linux-i686.cmake), each of which sets MSEXPORT_CROSS_TRIPLET (the GNU triplet of
# Debian's cross compiler), MSEXPORT_CROSS_QEMU (the qemu-user program of the machine)
# and CMAKE_SYSTEM_PROCESSOR, then includes this file.
#
# The programs link dynamically against the C and C++ libraries of Debian's cross
# packages under /usr/<triplet>, and every test runs under qemu-user with that prefix
# (CMAKE_CROSSCOMPILING_EMULATOR): the same libraries, found at run time, without any
# system-wide binfmt registration. Dynamic, not static, so that the fault loop can
# preload its library into the program.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_C_COMPILER NAMES ${MSEXPORT_CROSS_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${MSEXPORT_CROSS_TRIPLET}-g++ REQUIRED)

set(MSEXPORT_CROSS_SYSROOT /usr/${MSEXPORT_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${MSEXPORT_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The host's GoogleTest is no use for the target: the build compiles its sources.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Not REQUIRED: without qemu-user the program still builds, only nothing runs it.
find_program(MSEXPORT_CROSS_QEMU_PROGRAM NAMES ${MSEXPORT_CROSS_QEMU})
if(MSEXPORT_CROSS_QEMU_PROGRAM)
  # The library path keeps the target's loader off the host's cache, which may name
  # the host's own 32-bit libraries (/lib32): a C library of another build than the
  # loader's, under which a program that starts a thread hangs.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MSEXPORT_CROSS_QEMU_PROGRAM} -L ${MSEXPORT_CROSS_SYSROOT}
      -E LD_LIBRARY_PATH=${MSEXPORT_CROSS_SYSROOT}/lib)
endif()
