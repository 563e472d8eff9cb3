# Cross build for a Debian architecture with Debian's cross compilers and the
# multiarch packages of the test libraries; programs built for the target run
# under qemu-user (scripts/cross-test.sh ARCH installs all of it). The file of
# each architecture sets:
#   KVSAVE_CROSS_PROCESSOR  CMAKE_SYSTEM_PROCESSOR
#   KVSAVE_CROSS_COMPILER   the prefix of the compilers, e.g. arm-linux-gnueabihf
#   KVSAVE_CROSS_MULTIARCH  the multiarch directory of its libraries
#   KVSAVE_CROSS_QEMU       the qemu-user program (or a script) that runs its
#                           programs
#   KVSAVE_CROSS_SYSROOT    optional: the cross sysroot whose loader and C
#                           library qemu takes, where Debian has no multiarch
#                           packages of the architecture
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KVSAVE_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${KVSAVE_CROSS_COMPILER}-gcc)
set(CMAKE_CXX_COMPILER ${KVSAVE_CROSS_COMPILER}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KVSAVE_CROSS_MULTIARCH})
if(DEFINED KVSAVE_CROSS_SYSROOT)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KVSAVE_CROSS_QEMU} -L ${KVSAVE_CROSS_SYSROOT})
else()
  # The target's loader, C library and C++ runtime are the multiarch packages,
  # at the host's versions; qemu finds them at their usual paths. (The cross
  # sysroot's own loader must not be mixed with them.)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KVSAVE_CROSS_QEMU})
endif()
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KVSAVE_CROSS_MULTIARCH}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
