# The Windows leg: the same sources cross-built for Windows, and the same
# suite run on them under Wine, in a Wine prefix of the build's own.
option(REN_REQUIRE_WINDOWS_LEG "Fail to configure when the Windows leg cannot be run" OFF)
find_program(REN_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(REN_WINE wine)
find_program(REN_WINESERVER wineserver)
set(windows_leg_missing "")
if(NOT REN_MINGW_CXX)
  list(APPEND windows_leg_missing x86_64-w64-mingw32-g++-posix)
endif()
if(NOT REN_WINE)
  list(APPEND windows_leg_missing wine)
endif()
if(NOT REN_WINESERVER)
  list(APPEND windows_leg_missing wineserver)
endif()

if(windows_leg_missing)
  string(REPLACE ";" ", " windows_leg_missing "${windows_leg_missing}")
  string(CONCAT windows_leg_reason
    "the Windows leg is left out: not found: ${windows_leg_missing} "
    "(Debian: g++-mingw-w64-x86-64-posix, wine64 and wine)")
  if(REN_REQUIRE_WINDOWS_LEG)
    message(FATAL_ERROR "${windows_leg_reason}")
  endif()
  message(STATUS "${windows_leg_reason}")
  return()
endif()

include(ExternalProject)
set(windows_build_dir ${CMAKE_BINARY_DIR}/windows)
set(windows_program ${windows_build_dir}/ren.exe)
ExternalProject_Add(ren_windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${windows_build_dir}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_TESTING=OFF
    -DREN_WARNINGS_AS_ERRORS=${REN_WARNINGS_AS_ERRORS}
  BUILD_BYPRODUCTS ${windows_program}
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")

set(REN_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
configure_file(with_wine_environment.sh.in ${CMAKE_BINARY_DIR}/with-wine-environment @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(with_wine ${CMAKE_BINARY_DIR}/with-wine-environment)

# Making the prefix takes some seconds, once, and so does each start of the
# Wine server: one server, kept running, serves the whole leg.
set(wine_server sh ${CMAKE_CURRENT_SOURCE_DIR}/wine_server.sh)
add_test(NAME windows.wine_start COMMAND ${with_wine} ${wine_server} start ${REN_WINESERVER} ${REN_WINE})
set_tests_properties(windows.wine_start PROPERTIES FIXTURES_SETUP wine)
add_test(NAME windows.wine_stop COMMAND ${with_wine} ${wine_server} stop ${REN_WINESERVER})
set_tests_properties(windows.wine_stop PROPERTIES FIXTURES_CLEANUP wine)

gtest_discover_tests(ren_tests
  EXTRA_ARGS --program ${windows_program} --launcher ${with_wine} --launcher ${REN_WINE}
  TEST_PREFIX windows.
  NO_PRETTY_VALUES
  DISCOVERY_TIMEOUT 30
  PROPERTIES FIXTURES_REQUIRED wine)

add_executable(differential_tests differential_test.cpp process.cpp scratch_directory.cpp)
target_link_libraries(differential_tests PRIVATE GTest::gtest)
add_dependencies(differential_tests ren_windows)
add_test(NAME windows.differential
  COMMAND differential_tests --native $<TARGET_FILE:ren> --windows ${windows_program}
    --launcher ${with_wine} --launcher ${REN_WINE})
set_tests_properties(windows.differential PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 900)
