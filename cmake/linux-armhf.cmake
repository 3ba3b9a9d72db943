# Cross-builds for Debian's armhf with g++-arm-linux-gnueabihf:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/linux-armhf.cmake
set(REN_DEBIAN_ARCHITECTURE armhf)
set(REN_TRIPLET arm-linux-gnueabihf)
set(REN_PROCESSOR arm)
set(REN_QEMU_NAME arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
