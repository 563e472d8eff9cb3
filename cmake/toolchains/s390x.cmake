# Debian s390x: 64-bit IBM Z, big-endian, long double binary128.
set(KVSAVE_CROSS_PROCESSOR s390x)
set(KVSAVE_CROSS_COMPILER s390x-linux-gnu)
set(KVSAVE_CROSS_MULTIARCH s390x-linux-gnu)
set(KVSAVE_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
