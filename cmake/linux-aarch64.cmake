# Cross-building msexport for Linux on 64-bit ARM (Debian's arm64), where char is
# unsigned, with Debian's g++-aarch64-linux-gnu; tested under qemu-aarch64 (qemu-user):
#   cmake --preset linux-aarch64 && cmake --build --preset linux-aarch64 && ctest --preset linux-aarch64
# linux-cross.cmake beside this file says how.
set(MSEXPORT_CROSS_TRIPLET aarch64-linux-gnu)
set(MSEXPORT_CROSS_QEMU qemu-aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MSEXPORT_CROSS_DEBIAN_ARCHITECTURE arm64) # of the Debian package cpack makes
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
