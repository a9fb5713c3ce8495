# Cross-building msexport for Linux on 32-bit x86 (Debian's i386): 32-bit size_t,
# long and pointers, x87 floating point, and a C library of 32-bit file offsets and
# times unless told otherwise. With Debian's g++-i686-linux-gnu; tested under qemu-i386
# (qemu-user):
#   cmake --preset linux-i686 && cmake --build --preset linux-i686 && ctest --preset linux-i686
# linux-cross.cmake beside this file says how.
set(MSEXPORT_CROSS_TRIPLET i686-linux-gnu)
set(MSEXPORT_CROSS_QEMU qemu-i386)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MSEXPORT_CROSS_DEBIAN_ARCHITECTURE i386) # of the Debian package cpack makes
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
