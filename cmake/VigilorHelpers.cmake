# Helpers shared by every module's CMakeLists.

# vg_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest binary per module; its cases are listed to ctest at test time.
function(vg_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vg_testing GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 ENVIRONMENT "VG_BUILD_BIN=${CMAKE_BINARY_DIR}/bin")
endfunction()

# vg_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(vg_add_benchmark name)
  if(NOT VG_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
