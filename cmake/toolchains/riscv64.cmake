# Debian riscv64: 64-bit RISC-V, long double binary128. Debian 12 has no riscv64
# packages of its own: the C library and C++ runtime are the cross sysroot's,
# GoogleTest is built from its sources (scripts/cross-test.sh).
set(KVSAVE_CROSS_PROCESSOR riscv64)
set(KVSAVE_CROSS_COMPILER riscv64-linux-gnu)
set(KVSAVE_CROSS_MULTIARCH riscv64-linux-gnu)
set(KVSAVE_CROSS_QEMU qemu-riscv64)
set(KVSAVE_CROSS_SYSROOT /usr/riscv64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
