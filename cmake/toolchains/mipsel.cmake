# Debian mipsel: 32-bit MIPS little-endian, o32 ABI, long double is double.
set(KVSAVE_CROSS_PROCESSOR mipsel)
set(KVSAVE_CROSS_COMPILER mipsel-linux-gnu)
set(KVSAVE_CROSS_MULTIARCH mipsel-linux-gnu)
set(KVSAVE_CROSS_QEMU qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
