# What a cross build with Debian's cross compiler for `tolvar_cross_triple`
# needs, whatever the architecture: the compilers, the target's root (its
# libc and libstdc++ under /usr/TRIPLE, which the package's dependencies
# name), and qemu-user `tolvar_qemu_name` to run the tests, which finds the
# target's libraries under the same directory. Included by the
# toolchain-*.cmake files, which name the triple and the qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${tolvar_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${tolvar_cross_triple}-g++)
set(TOLVAR_CROSS_SYSROOT /usr/${tolvar_cross_triple})
# Libraries and packages from the target's root only (and from the roots
# the caller adds, such as a GoogleTest built for it); programs from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${tolvar_cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(tolvar_qemu ${tolvar_qemu_name})
if(tolvar_qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${tolvar_qemu} -L /usr/${tolvar_cross_triple})
endif()
