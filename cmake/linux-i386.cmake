# Cross-builds for Debian's i386 with g++-i686-linux-gnu:
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake
set(REN_DEBIAN_ARCHITECTURE i386)
set(REN_TRIPLET i686-linux-gnu)
set(REN_PROCESSOR i686)
set(REN_QEMU_NAME i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
