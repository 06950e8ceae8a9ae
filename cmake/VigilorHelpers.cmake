# Helpers shared by every module's CMakeLists.

# Headers that nearly every test source parses, compiled once into precompiled headers: one that
# every test program shares (GoogleTest and the standard library) and one for the console's Qt
# sources. Only headers from outside the project belong here, so that a change to our own code
# never rebuilds them (and every object after them). GCC loads a precompiled header whole, so a
# larger one costs each source more to load than it saves: the Qt test programs gained nothing
# from one with Qt's headers added and use the common headers.
set(VG_STD_PCH_HEADERS <algorithm> <atomic> <chrono> <condition_variable> <cstring> <filesystem>
    <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <thread>
    <vector>)
set(VG_QT_PCH_HEADERS ${VG_STD_PCH_HEADERS} <QApplication> <QDialog> <QLabel> <QLineEdit>
    <QPushButton> <QString> <QVBoxLayout>)
set(VG_TEST_PCH_HEADERS <gtest/gtest.h> ${VG_STD_PCH_HEADERS})

# vg_use_test_pch(<target> <anchor> <libs...>)
# A small program of its own (<anchor>) builds the precompiled header, linked with <libs> so that it
# compiles with the flags and definitions of the test programs that reuse it: Qt makes programs
# position-independent code (-fPIC), so the Qt test programs share one of their own. GCC uses a
# precompiled header only when the compile flags match; -Winvalid-pch (an error in CI) reports a
# mismatch.
function(vg_use_test_pch target anchor)
  if(NOT TARGET ${anchor})
    vg_add_pch_program(${anchor} ${ARGN})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${anchor})
endfunction()

function(vg_add_pch_program anchor)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/pch/${anchor}.cpp CONTENT "// Builds the precompiled header.\n")
  add_executable(${anchor} ${CMAKE_BINARY_DIR}/pch/${anchor}.cpp)
  set_target_properties(${anchor} PROPERTIES VG_CHECK_ONLY ON)
  target_link_libraries(${anchor} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
  target_precompile_headers(${anchor} PRIVATE ${VG_TEST_PCH_HEADERS})
endfunction()

# vg_links_to(<out> <target> <library>)
# Whether <target> links <library>, directly or through the libraries it links.
function(vg_links_to out target library)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(current STREQUAL library)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${current} OR current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    get_target_property(iface ${current} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND queue ${iface})
    endif()
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND queue ${direct})
      endif()
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Chooses the precompiled header of each test program outside Qt once every target is declared, so
# that libraries declared after a test still count. APR's compile flags define _REENTRANT, which the
# standard headers read, so the programs that link APR share a header of their own (APR is found
# once, for the whole tree, so that the header's program can link it from here).
function(vg_assign_test_pchs)
  get_property(tests GLOBAL PROPERTY VG_PCH_TESTS)
  foreach(test IN LISTS tests)
    vg_links_to(apr ${test} PkgConfig::APR)
    if(apr)
      vg_use_test_pch(${test} vg_apr_test_pch PkgConfig::APR)
    else()
      vg_use_test_pch(${test} vg_test_pch)
    endif()
  endforeach()
endfunction()
if(VG_PCH)
  get_property(vg_pch_deferred GLOBAL PROPERTY VG_PCH_DEFERRED)
  if(NOT vg_pch_deferred)
    set_property(GLOBAL PROPERTY VG_PCH_DEFERRED TRUE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vg_assign_test_pchs)
  endif()
endif()

# vg_add_test(<name> SOURCES <files...> LIBS <targets...> [LOCKS <resources...>] [PROCESSORS <n>])
# One GoogleTest binary per module; its cases are listed to ctest at test time.
# PROCESSORS (VG_TEST_PROCESSORS of the folder when not given, 1 otherwise): how many of ctest's
# -j slots each case takes. Cases that run several services and peers at once take two, so a
# parallel run of the whole suite does not start more of them than the machine can carry.
function(vg_add_test name)
  cmake_parse_arguments(ARG "" "PROCESSORS" "SOURCES;LIBS;LOCKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES VG_CHECK_ONLY ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vg_testing GTest::gtest GTest::gmock GTest::gtest_main)
  if(VG_PCH AND ARG_LIBS MATCHES "Qt6::")
    vg_use_test_pch(${name} vg_qt_test_pch Qt6::Widgets Qt6::Test)
  elseif(VG_PCH)
    if(NOT TARGET vg_test_pch)
      vg_add_pch_program(vg_test_pch)
    endif()
    set_property(GLOBAL APPEND PROPERTY VG_PCH_TESTS ${name})
  endif()
  # LOCKS: resources (fixed ports among others) the tests hold, one test at a time.
  set(locks)
  if(ARG_LOCKS)
    string(REPLACE ";" "," lock_list "${ARG_LOCKS}")
    set(locks RESOURCE_LOCK "${lock_list}")
  endif()
  set(processors 1)
  if(ARG_PROCESSORS)
    set(processors ${ARG_PROCESSORS})
  elseif(VG_TEST_PROCESSORS)
    set(processors ${VG_TEST_PROCESSORS})
  endif()
  # The heavy cases are the long ones: ctest starts them first (without the times of an earlier
  # run, as in a fresh clone), so the quick ones fill the gaps instead of the long ones forming
  # a tail at the end.
  set(timeout 300)
  set(cost 0)
  if(processors GREATER 1)
    set(timeout 600)
    set(cost 10)
  endif()
  # Each case (and the listing of the cases) runs with a host root of its own.
  set_target_properties(${name} PROPERTIES
                        CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/testing/run-with-own-root)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${timeout} PROCESSORS ${processors} COST ${cost}
                       ENVIRONMENT "VG_BUILD_BIN=${CMAKE_BINARY_DIR}/bin" ${locks})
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

# vg_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> [CORPUS <folder>] [ITERATIONS <n>])
# The sources define LLVMFuzzerTestOneInput. In the normal (g++) build this makes <name>_replay,
# a ctest that feeds the seed corpus and a bounded run of derived inputs (ITERATIONS, 20000 by
# default: fewer for a target whose every input does slow work) through the target under the
# sanitizers. In the `fuzz` preset (clang, VG_FUZZERS=ON) it makes the real libFuzzer binary
# <name>, which scripts/fuzz runs for a bounded time.
function(vg_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;ITERATIONS" "SOURCES;LIBS" ${ARGN})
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
    add_executable(${name}_replay ${ARG_SOURCES})
    set_target_properties(${name}_replay PROPERTIES VG_CHECK_ONLY ON)
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS} vg_fuzz_replay_main)
    set_target_properties(${name}_replay PROPERTIES
                          CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/testing/run-with-own-root)
    add_test(NAME fuzz_replay.${name} COMMAND ${name}_replay ${ARG_CORPUS})
    # Among the longest single cases (a corpus and 20,000 derived inputs under the sanitizers):
    # started after the heavy cases, before the quick ones.
    set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 900 COST 5)
    if(ARG_ITERATIONS)
      set_tests_properties(fuzz_replay.${name} PROPERTIES
                           ENVIRONMENT "VG_FUZZ_REPLAY_ITERATIONS=${ARG_ITERATIONS}")
    endif()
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

# vg_exports_declared(<target>...)
# Libraries whose entry points other deliverables reach by name (dlsym) define them under the one
# declaration in their header, which the callers type their calls by. A definition whose signature
# differs from that declaration would be a new C++ function of the same name, leaving the export
# undefined or of another shape; with every function declared before its definition, it does not
# compile.
function(vg_exports_declared)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE -Werror=missing-declarations)
  endforeach()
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
