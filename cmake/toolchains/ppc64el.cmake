# Debian ppc64el: 64-bit POWER little-endian, long double the IBM double-double.
set(KVSAVE_CROSS_PROCESSOR ppc64le)
set(KVSAVE_CROSS_COMPILER powerpc64le-linux-gnu)
set(KVSAVE_CROSS_MULTIARCH powerpc64le-linux-gnu)
set(KVSAVE_CROSS_QEMU qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
