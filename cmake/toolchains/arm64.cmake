# Debian arm64: 64-bit ARM, long double binary128.
set(KVSAVE_CROSS_PROCESSOR aarch64)
set(KVSAVE_CROSS_COMPILER aarch64-linux-gnu)
set(KVSAVE_CROSS_MULTIARCH aarch64-linux-gnu)
set(KVSAVE_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
