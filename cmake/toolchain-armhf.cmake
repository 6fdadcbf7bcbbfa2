# Cross build for Debian armhf with Debian's cross compiler (g++-arm-linux-gnueabihf,
# its libc and libstdc++ under /usr/arm-linux-gnueabihf):
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#
# scripts/cross.sh armhf does that, with GoogleTest built for armhf first.
# The tests run under qemu-user (qemu-arm).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TOLVAR_DEB_ARCH armhf)
set(tolvar_cross_triple arm-linux-gnueabihf)
set(tolvar_qemu_name qemu-arm)
# GCC notes that it passes some 64-bit arguments unlike GCC 6 did; nothing
# here links code built by a compiler that old.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
