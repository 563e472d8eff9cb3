# aarch64 Linux, tests under qemu-aarch64.
set(KVSAVE_CROSS_CPU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
