# Debian armel: 32-bit ARM EABI, soft-float ABI, long double is double.
set(KVSAVE_CROSS_PROCESSOR arm)
set(KVSAVE_CROSS_COMPILER arm-linux-gnueabi)
set(KVSAVE_CROSS_MULTIARCH arm-linux-gnueabi)
set(KVSAVE_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
