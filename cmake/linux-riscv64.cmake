# Cross-builds for Debian's riscv64 with g++-riscv64-linux-gnu:
#   cmake -S . -B build-riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-riscv64.cmake
set(REN_DEBIAN_ARCHITECTURE riscv64)
set(REN_TRIPLET riscv64-linux-gnu)
set(REN_PROCESSOR riscv64)
set(REN_QEMU_NAME riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
