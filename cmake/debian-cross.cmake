# What Debian's cross toolchains have in common; each cmake/linux-ARCH.cmake
# names its Debian architecture, GNU triplet and processor, then includes
# this. The compilers are Debian's g++-TRIPLET, the C library theirs, under
# /usr/TRIPLET, and qemu-user runs what they build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${REN_PROCESSOR})
set(CMAKE_CXX_COMPILER ${REN_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${REN_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# For dpkg-shlibdeps, which finds the C library there.
set(REN_TARGET_LIBRARY_DIR /usr/${REN_TRIPLET}/lib)
# qemu-user-static, which leaves LD_PRELOAD to the program it runs.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${REN_QEMU_NAME}-static -L /usr/${REN_TRIPLET})
