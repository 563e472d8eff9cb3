# Debian armhf: 32-bit ARM EABI with VFP, long double is double.
set(KVSAVE_CROSS_PROCESSOR arm)
set(KVSAVE_CROSS_COMPILER arm-linux-gnueabihf)
set(KVSAVE_CROSS_MULTIARCH arm-linux-gnueabihf)
set(KVSAVE_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
