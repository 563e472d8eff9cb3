# Debian mips64el: 64-bit MIPS little-endian, n64 ABI, long double binary128.
set(KVSAVE_CROSS_PROCESSOR mips64)
set(KVSAVE_CROSS_COMPILER mips64el-linux-gnuabi64)
set(KVSAVE_CROSS_MULTIARCH mips64el-linux-gnuabi64)
set(KVSAVE_CROSS_QEMU qemu-mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
