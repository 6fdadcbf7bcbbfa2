# Cross build for Debian armhf with Debian's cross compiler (g++-arm-linux-gnueabihf,
# its libc and libstdc++ under /usr/arm-linux-gnueabihf):
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#
# scripts/cross.sh armhf does that, with GoogleTest built for armhf first.
# The tests run under qemu-user (qemu-arm), which finds the target's libraries
# under the same directory.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TOLVAR_DEB_ARCH armhf)

set(tolvar_cross_triple arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${tolvar_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${tolvar_cross_triple}-g++)
# GCC notes that it passes some 64-bit arguments unlike GCC 6 did; nothing
# here links code built by a compiler that old.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
# The target's libc and libstdc++, which the package's dependencies name.
set(TOLVAR_CROSS_SYSROOT /usr/${tolvar_cross_triple})
# Libraries and packages from the target's root only (and from the roots
# the caller adds, such as a GoogleTest built for it); programs from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${tolvar_cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(tolvar_qemu qemu-arm)
if(tolvar_qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${tolvar_qemu} -L /usr/${tolvar_cross_triple})
endif()
