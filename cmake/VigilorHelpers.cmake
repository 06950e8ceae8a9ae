# Helpers shared by every module's CMakeLists.

# vg_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest binary per module; its cases are listed to ctest at test time.
function(vg_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES VG_CHECK_ONLY ON)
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
  set_target_properties(${name} PROPERTIES VG_CHECK_ONLY ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vg_bench_root benchmark::benchmark
                        benchmark::benchmark_main)
endfunction()

# vg_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> [CORPUS <folder>])
# The sources define LLVMFuzzerTestOneInput. In the normal (g++) build this makes <name>_replay,
# a ctest that feeds the seed corpus and a bounded run of derived inputs through the target under
# the sanitizers. In the `fuzz` preset (clang, VG_FUZZERS=ON) it makes the real libFuzzer binary
# <name>, which scripts/fuzz runs for a bounded time.
function(vg_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_CORPUS)
    set(ARG_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
  if(VG_FUZZERS)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
    # Libraries loaded by name are looked for beside the program and in ../lib.
    file(CREATE_LINK ${CMAKE_BINARY_DIR}/bin ${CMAKE_BINARY_DIR}/lib SYMBOLIC)
    add_dependencies(fuzzers ${name})
    file(APPEND ${CMAKE_BINARY_DIR}/fuzzers.list "${name} ${ARG_CORPUS}\n")
  else()
    add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/testing/fuzz_replay_main.cpp)
    set_target_properties(${name}_replay PROPERTIES VG_CHECK_ONLY ON)
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
    add_test(NAME fuzz_replay.${name} COMMAND ${name}_replay ${ARG_CORPUS})
    set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# vg_export_only(<target> <symbol-pattern>...)
# Limits a shared library's dynamic symbols to its named entry points (glob patterns such as
# DUDU_*). Hidden visibility already hides our own code; this also keeps the template instances
# of the standard library that the compiler emits with default visibility out of the export table.
# Entry points belong to their library, as exports of a Windows library do: they carry a version
# node named after the target, and the library's own calls bind inside it (-Bsymbolic), so two
# libraries that export one name with different meanings can live in one process.
function(vg_export_only target)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports)
  list(JOIN ARGN ";\n    " globals)
  file(WRITE ${script} "${target} {\n  global:\n    ${globals};\n  local: *;\n};\n")
  target_link_options(${target} PRIVATE -Wl,--version-script=${script} -Wl,-Bsymbolic)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

# vg_add_programs_target(<name> [EXTRA <targets...>])
# A target that builds every program and shared library of the build except the test, benchmark
# and fuzz programs (the helpers those start are included), and the EXTRA targets: what
# scripts/run runs, without the thousand targets only the tests need.
function(vg_add_programs_target name)
  cmake_parse_arguments(ARG "" "" "EXTRA" ${ARGN})
  set(programs)
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(checkOnly ${target} VG_CHECK_ONLY)
      if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$" AND NOT checkOnly)
        list(APPEND programs ${target})
      endif()
    endforeach()
  endwhile()
  add_custom_target(${name})
  add_dependencies(${name} ${programs} ${ARG_EXTRA})
endfunction()
