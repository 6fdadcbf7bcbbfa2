# Cross build for Debian arm64 with Debian's cross compiler (g++-aarch64-linux-gnu,
# its libc and libstdc++ under /usr/aarch64-linux-gnu):
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake
#
# scripts/cross.sh arm64 does that, with GoogleTest built for arm64 first.
# The tests run under qemu-user (qemu-aarch64), which finds the target's libraries
# under the same directory.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TOLVAR_DEB_ARCH arm64)

set(tolvar_cross_triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${tolvar_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${tolvar_cross_triple}-g++)
# The target's libc and libstdc++, which the package's dependencies name.
set(TOLVAR_CROSS_SYSROOT /usr/${tolvar_cross_triple})
# Libraries and packages from the target's root only (and from the roots
# the caller adds, such as a GoogleTest built for it); programs from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${tolvar_cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(tolvar_qemu qemu-aarch64)
if(tolvar_qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${tolvar_qemu} -L /usr/${tolvar_cross_triple})
endif()
