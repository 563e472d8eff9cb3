# s390x Linux, tests under qemu-s390x.
set(KVSAVE_CROSS_CPU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
