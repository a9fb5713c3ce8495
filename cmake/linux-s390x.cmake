# Cross-building msexport for Linux on IBM Z (s390x), big-endian, where every
# byte-order assumption shows, with Debian's g++-s390x-linux-gnu; tested under
# qemu-s390x (qemu-user):
#   cmake --preset linux-s390x && cmake --build --preset linux-s390x && ctest --preset linux-s390x
# linux-cross.cmake beside this file says how.
set(MSEXPORT_CROSS_TRIPLET s390x-linux-gnu)
set(MSEXPORT_CROSS_QEMU qemu-s390x)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(MSEXPORT_CROSS_DEBIAN_ARCHITECTURE s390x) # of the Debian package cpack makes
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
