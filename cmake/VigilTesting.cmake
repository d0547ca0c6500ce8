# SPDX-License-Identifier: MIT
# Test helpers shared by every tests/<area>/CMakeLists.txt.
#
#   vigil_add_unit_test(NAME n SOURCES s... [LIBS l...] [LABELS x...] [SANDBOX] [SPEED f])
#     A GoogleTest program. With SANDBOX it runs inside the device sandbox
#     (for code that touches the device's fixed paths, clock, queues or /proc),
#     otherwise directly (and under qemu-arm in the armhf build).
#
#   vigil_add_sandbox_test(NAME n COMMAND c... [SPEED f] [LABELS x...] [ARGS a...])
#     Any command run inside a fresh device sandbox, time accelerated by SPEED
#     (default 1). ARGS are extra sandbox options (--no-proc, --image ...).
#     Sandbox tests do not exist in a cross build.
#
#   vigil_time_tests()  (cmake/VigilTestTiming.cmake)
#     The last line of every folder that adds tests.

include(${CMAKE_CURRENT_LIST_DIR}/VigilTestTiming.cmake)

# GoogleTest as the system has it installed: Debian's libgtest-dev, for a
# cross build the target architecture's (libgtest-dev:armhf).
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  if(CMAKE_CROSSCOMPILING)
    set(vigil_gtest_hint "libgtest-dev for ${CMAKE_LIBRARY_ARCHITECTURE} (on Debian: dpkg --add-architecture armhf; apt-get install libgtest-dev:armhf)")
  else()
    set(vigil_gtest_hint "libgtest-dev")
  endif()
  message(FATAL_ERROR "GoogleTest was not found. Install ${vigil_gtest_hint} "
    "(tests/install-deps.sh does), point CMAKE_PREFIX_PATH at it, or configure with "
    "-DBUILD_TESTING=OFF to build without the tests.")
endif()
set(VIGIL_GTEST_LIBS GTest::gtest_main GTest::gtest)
find_package(Threads REQUIRED)

# The tests' own code is built for a quick build, whatever the build type:
# GoogleTest's macros and templates make up most of a build at -O2 with full
# debug info, while the tests compute next to nothing. -Og keeps the warnings
# that need the optimiser's data flow, -g1 the line tables that a sanitizer's
# report or a backtrace names lines with. The code under test keeps the
# build's flags. Distribution builds have no tests, so nothing they ship
# changes.
set(VIGIL_TEST_COMPILE_OPTIONS "-Og;-g1" CACHE STRING
  "Compiler options of the tests' own sources (after the build type's; empty: the build type's alone)")

# One precompiled GoogleTest header, reused by every GoogleTest program. GCC
# takes it only where it was built with the same options (PIE, optimisation
# level, sanitizers), so its owner is an executable built like the tests.
add_executable(vigil_gtest_pch ${PROJECT_SOURCE_DIR}/tests/support/gtest_pch.cpp)
target_link_libraries(vigil_gtest_pch PRIVATE ${VIGIL_GTEST_LIBS} Threads::Threads)
target_compile_options(vigil_gtest_pch PRIVATE ${VIGIL_TEST_COMPILE_OPTIONS})
target_precompile_headers(vigil_gtest_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>")
set_target_properties(vigil_gtest_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)

# A GoogleTest program's sources: its own C++ files get the tests' options
# and the shared header; the project's sources it compiles once more (with
# settings of its own) and C files are compiled as the build compiles them.
function(vigil_test_sources target)
  target_precompile_headers(${target} REUSE_FROM vigil_gtest_pch)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE)
    if(path MATCHES "[.]cpp$" AND NOT path MATCHES "^${PROJECT_SOURCE_DIR}/src/")
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS ${VIGIL_TEST_COMPILE_OPTIONS})
    else()
      set_property(SOURCE ${source} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

set(VIGIL_SANDBOX ${PROJECT_SOURCE_DIR}/sim/sandbox)

macro(vigil_default var value)
  if(NOT ${var})
    set(${var} ${value})
  endif()
endmacro()

function(vigil_sandbox_command out speed extra)
  set(${out} ${VIGIL_SANDBOX} --build ${PROJECT_BINARY_DIR} --speed ${speed} ${extra} -- PARENT_SCOPE)
endfunction()

# A timeout written in a test's line would be overridden by vigil_time_tests():
# say so where it is written, rather than leave a figure that does nothing.
function(vigil_no_hand_timeout name timeout)
  if(timeout)
    message(WARNING "${name}: TIMEOUT ${timeout} is ignored; the timeout follows the "
      "test's measured length (vigil_test_seconds in cmake/VigilTestTiming.cmake)")
  endif()
endfunction()

# Everything the tests labelled "sandbox" run, and nothing else: a build that
# runs only those (preset settings) builds this target alone. The GoogleTest
# programs join it as they are added, the programs that the test scripts
# start join it here and where they are defined. A cross build has no
# sandbox, and the target stays empty.
add_custom_target(vigil_sandbox_programs)
function(vigil_sandbox_program)
  if(NOT CMAKE_CROSSCOMPILING)
    add_dependencies(vigil_sandbox_programs ${ARGN})
  endif()
endfunction()
vigil_sandbox_program(vigild vigilctl fosk vigil_devstub vigil-sandbox-check)

function(vigil_add_unit_test)
  cmake_parse_arguments(T "SANDBOX" "NAME;SPEED;TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  if(T_SANDBOX AND CMAKE_CROSSCOMPILING)
    return()
  endif()
  vigil_no_hand_timeout(${T_NAME} "${T_TIMEOUT}")
  vigil_default(T_SPEED 1)
  add_executable(${T_NAME} ${T_SOURCES})
  vigil_test_sources(${T_NAME})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ${VIGIL_GTEST_LIBS} Threads::Threads)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  if(T_SANDBOX)
    vigil_sandbox_command(sandbox ${T_SPEED} "${T_ARGS}")
    add_test(NAME ${T_NAME} COMMAND ${sandbox} $<TARGET_FILE:${T_NAME}>)
    list(APPEND T_LABELS sandbox)
    vigil_sandbox_program(${T_NAME})
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  list(APPEND T_LABELS unit)
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
endfunction()

function(vigil_add_sandbox_test)
  cmake_parse_arguments(T "" "NAME;SPEED;TIMEOUT" "COMMAND;LABELS;ARGS" ${ARGN})
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  vigil_no_hand_timeout(${T_NAME} "${T_TIMEOUT}")
  vigil_default(T_SPEED 1)
  vigil_sandbox_command(sandbox ${T_SPEED} "${T_ARGS}")
  add_test(NAME ${T_NAME} COMMAND ${sandbox} ${T_COMMAND})
  list(APPEND T_LABELS sandbox system)
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}"
    ENVIRONMENT "VIGIL_BUILD=${PROJECT_BINARY_DIR};VIGIL_SOURCE=${PROJECT_SOURCE_DIR}")
endfunction()

# tests/support: helpers for GoogleTest programs that run in the sandbox.
if(NOT TARGET vigil_testsupport)
  add_library(vigil_testsupport STATIC ${PROJECT_SOURCE_DIR}/tests/support/device.cpp)
  target_include_directories(vigil_testsupport PUBLIC ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_options(vigil_testsupport PRIVATE ${VIGIL_TEST_COMPILE_OPTIONS})
endif()

