# Cross-builds for Debian's s390x with g++-s390x-linux-gnu:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/linux-s390x.cmake
set(REN_DEBIAN_ARCHITECTURE s390x)
set(REN_TRIPLET s390x-linux-gnu)
set(REN_PROCESSOR s390x)
set(REN_QEMU_NAME s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
