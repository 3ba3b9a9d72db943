# Cross-builds for Debian's arm64 with g++-aarch64-linux-gnu:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-arm64.cmake
set(REN_DEBIAN_ARCHITECTURE arm64)
set(REN_TRIPLET aarch64-linux-gnu)
set(REN_PROCESSOR aarch64)
set(REN_QEMU_NAME aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
