# The other architectures Debian ships: for each, the program cross-built
# with Debian's g++-TRIPLET (cmake/linux-ARCH.cmake), made into its Debian
# package, unpacked as a user of that architecture gets it, and the native
# black-box suite run on the unpacked program under qemu-user, with the
# suite's preload library built for that architecture.
option(REN_REQUIRE_ARCHITECTURES "Fail to configure when an architecture's leg cannot be run" OFF)
set(REN_ARCHITECTURES arm64 armhf i386 riscv64 s390x CACHE STRING
  "The architectures whose legs are run, where their cross compiler and qemu are found")

# What cmake/linux-ARCH.cmake says of its architecture, read in a scope of
# this function's own, so that none of it reaches this build.
function(read_toolchain architecture)
  include(${PROJECT_SOURCE_DIR}/cmake/linux-${architecture}.cmake)
  set(compiler ${CMAKE_CXX_COMPILER} PARENT_SCOPE)
  set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR} PARENT_SCOPE)
endfunction()

include(ExternalProject)
foreach(architecture ${REN_ARCHITECTURES})
  read_toolchain(${architecture})
  list(GET emulator 0 qemu)
  find_program(REN_COMPILER_${architecture} ${compiler})
  find_program(REN_QEMU_${architecture} ${qemu})
  if(NOT REN_COMPILER_${architecture} OR NOT REN_QEMU_${architecture})
    set(missing "")
    if(NOT REN_COMPILER_${architecture})
      list(APPEND missing ${compiler})
    endif()
    if(NOT REN_QEMU_${architecture})
      list(APPEND missing ${qemu})
    endif()
    string(REPLACE ";" ", " missing "${missing}")
    set(reason "the ${architecture} leg is left out: not found: ${missing} (Debian: g++-TRIPLET, qemu-user-static)")
    if(REN_REQUIRE_ARCHITECTURES)
      message(FATAL_ERROR "${reason}")
    endif()
    message(STATUS "${reason}")
    continue()
  endif()

  set(build ${CMAKE_BINARY_DIR}/${architecture})
  ExternalProject_Add(ren_${architecture}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${build}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/linux-${architecture}.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DREN_WARNINGS_AS_ERRORS=${REN_WARNINGS_AS_ERRORS}
      -DREN_PACKAGE_CONTACT=${REN_PACKAGE_CONTACT}
    BUILD_BYPRODUCTS ${build}/ren ${build}/tests/libren_test_preload.so
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  add_dependencies(ren_tests ren_${architecture})

  set(unpacked ${build}/unpacked)
  add_test(NAME arch.${architecture}.package
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/unpack_package.sh ${CMAKE_CPACK_COMMAND} ${build} ${unpacked})
  set_tests_properties(arch.${architecture}.package PROPERTIES FIXTURES_SETUP package_${architecture})
  set(launcher "")
  foreach(word ${emulator})
    list(APPEND launcher --launcher ${word})
  endforeach()
  gtest_discover_tests(ren_tests
    EXTRA_ARGS --program ${unpacked}/usr/bin/ren ${launcher} --preload ${build}/tests/libren_test_preload.so
    TEST_PREFIX arch.${architecture}.
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 30
    PROPERTIES FIXTURES_REQUIRED package_${architecture})
endforeach()
