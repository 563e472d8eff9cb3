# Cross build for s390x Linux with Debian's s390x-linux-gnu compilers and the
# multiarch packages of the test libraries; programs built for the target run
# under qemu-user (scripts/cross-test.sh s390x installs all of it).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
# The loader and C++ runtime come from the cross sysroot; other libraries from
# the multiarch directories, where qemu looks when the sysroot has no such file.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/s390x-linux-gnu)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/s390x-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
