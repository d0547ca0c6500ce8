# SPDX-License-Identifier: MIT
# Tests of the application's side of the command channel: the client
# library, vigilctl's queue commands and the demo fosk (whose story with the
# real vigild is the demo's: tests/demo). Each runs in the
# device sandbox (its own IPC namespace, so the channel's fixed keys are
# private to the test) with time accelerated.
# The sandbox, and so these tests, exist only in the host build.
if(NOT CMAKE_CROSSCOMPILING)
  add_library(vigil_clienttest STATIC ${CMAKE_CURRENT_LIST_DIR}/client_peer.cpp)
  target_compile_options(vigil_clienttest PRIVATE ${VIGIL_TEST_COMPILE_OPTIONS})
  target_include_directories(vigil_clienttest PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(vigil_clienttest PUBLIC vigil_testsupport ${VIGIL_GTEST_LIBS})

  vigil_add_unit_test(NAME client_library_test SANDBOX SPEED 20 LABELS threads
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_library_test.cpp
    LIBS vigil_client vigil_clienttest)

  # The reopen rule against stand-in queues (defined in the test itself).
  vigil_add_unit_test(NAME client_reopen_test SANDBOX
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_reopen_test.cpp
    LIBS vigil_client)

  vigil_add_unit_test(NAME client_vigilctl_test SANDBOX SPEED 20 LABELS threads
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_vigilctl_test.cpp
    LIBS vigil_clienttest)

  vigil_add_unit_test(NAME client_fosk_test SANDBOX SPEED 20
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_fosk_test.cpp
    LIBS vigil_clienttest)

  vigil_add_sandbox_test(NAME client_format_turns SPEED 10
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/client_format_turns.sh)
  set_tests_properties(client_format_turns PROPERTIES SKIP_RETURN_CODE 77)

  # Real time: the saves' wait for each other's folder lock is not to be
  # cut short by an accelerated clock on a busy machine.
  vigil_add_sandbox_test(NAME client_time_save
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/client_time_save.sh)
endif()

# In the device build too: readelf reads any ELF.
if(TARGET vigilctl)
  add_test(NAME client_vigilctl_needed_libs
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/client_needed_libs.sh $<TARGET_FILE:vigilctl>)
  set_tests_properties(client_vigilctl_needed_libs PROPERTIES LABELS unit)
endif()
