# Cross build for Debian arm64 with Debian's cross compiler (g++-aarch64-linux-gnu,
# its libc and libstdc++ under /usr/aarch64-linux-gnu):
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake
#
# scripts/cross.sh arm64 does that, with GoogleTest built for arm64 first.
# The tests run under qemu-user (qemu-aarch64).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TOLVAR_DEB_ARCH arm64)
set(tolvar_cross_triple aarch64-linux-gnu)
set(tolvar_qemu_name qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
