# Cross build for the Linux CPU named in KVSAVE_CROSS_CPU (aarch64, s390x) with
# Debian's <cpu>-linux-gnu compilers and the multiarch packages of the test
# libraries; programs built for the target run under qemu-user
# (scripts/cross-test.sh <cpu> installs all of it).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KVSAVE_CROSS_CPU})
set(CMAKE_C_COMPILER ${KVSAVE_CROSS_CPU}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${KVSAVE_CROSS_CPU}-linux-gnu-g++)
# The target's loader, C library and C++ runtime are the multiarch packages,
# at the host's versions; qemu finds them at their usual paths. (The cross
# sysroot's own loader must not be mixed with them.)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${KVSAVE_CROSS_CPU})
set(CMAKE_LIBRARY_ARCHITECTURE ${KVSAVE_CROSS_CPU}-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KVSAVE_CROSS_CPU}-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
