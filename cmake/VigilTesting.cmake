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

function(vigil_add_unit_test)
  cmake_parse_arguments(T "SANDBOX" "NAME;SPEED;TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  if(T_SANDBOX AND CMAKE_CROSSCOMPILING)
    return()
  endif()
  vigil_no_hand_timeout(${T_NAME} "${T_TIMEOUT}")
  vigil_default(T_SPEED 1)
  add_executable(${T_NAME} ${T_SOURCES})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ${VIGIL_GTEST_LIBS} Threads::Threads)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  if(T_SANDBOX)
    vigil_sandbox_command(sandbox ${T_SPEED} "${T_ARGS}")
    add_test(NAME ${T_NAME} COMMAND ${sandbox} $<TARGET_FILE:${T_NAME}>)
    list(APPEND T_LABELS sandbox)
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
endif()

