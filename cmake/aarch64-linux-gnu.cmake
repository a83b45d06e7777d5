# Cross-builds for arm64 Linux with Debian's cross toolchain (g++-aarch64-linux-gnu) against the
# :arm64 packages of the multiarch tree (dpkg --add-architecture arm64). The binaries run here
# under qemu-aarch64-static, which is also how the test programs are listed and run.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The device's baseline: every arm64 Android device runs armv8-a code.
set(CMAKE_C_FLAGS_INIT "-march=armv8-a")
set(CMAKE_CXX_FLAGS_INIT "-march=armv8-a")

# Libraries, headers and CMake packages of the arm64 side only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# The arm64 dynamic loader and libraries sit in the multiarch tree, so the root is /.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static;-L;/)
