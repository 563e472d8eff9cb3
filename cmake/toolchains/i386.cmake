# Debian i386: 32-bit x86, long double the x87 80-bit format. Its programs run
# under qemu-i386, or natively with KVSAVE_NATIVE_I386=1 (i386-run.sh).
set(KVSAVE_CROSS_PROCESSOR i686)
set(KVSAVE_CROSS_COMPILER i686-linux-gnu)
set(KVSAVE_CROSS_MULTIARCH i386-linux-gnu)
set(KVSAVE_CROSS_QEMU ${CMAKE_CURRENT_LIST_DIR}/i386-run.sh)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
