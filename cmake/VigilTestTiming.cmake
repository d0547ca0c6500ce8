# SPDX-License-Identifier: MIT
# How long each test runs, in one place. Included once from the top folder
# (by cmake/VigilTesting.cmake, or directly in the fuzz build).
#
#   vigil_time_tests()
#     The last line of every folder that adds tests: gives each of the
#     folder's tests its measured length (the table below) as COST, so that
#     CTest starts the longest first, and a timeout in proportion to it.
#     A folder with tests that does not call it fails the configure.

# Each test's length in seconds on the 2-core build machine (RelWithDebInfo,
# idle; the sanitizer builds take about as long, since the sandbox tests wait
# in device time far more than they compute). A name ending in "*" stands for
# every test it begins; a test not listed takes a second or less. Measure a
# new test once (ctest -R NAME) and add it here when it takes longer.
set(vigil_test_seconds
  keepalive_scattered 95  keepalive_format_long 55  keepalive_monitor_test 47
  core_watchdog_format 43  keepalive_stop 41  demo_story 41  keepalive_silent 33
  core_monitor_comeback 20  fault_msgsnd-eagain-every 19  msg_channel_removed 17
  core_monitor_running 16  core_monitor_marker 16  core_monitor_lookalike 16
  keepalive_format_race 15  keepalive_reply_jam 12  fault_* 12
  log_lock_held_reboot 11  core_watchdog_notify 9  core_watchdog_stalls 8
  msg_queue_test 6  core_monitor_unmarked 6  core_monitor_absent 5  client_library_test 5
  msg_channel_stale 4  core_monitor_noproc 4  client_format_turns 4
  sim_sandbox 3  msg_system_test 3  log_file_test 3  log_fault_test 3
  core_watchdog_stop 3  client_fosk_test 3
  pkg_release_tarball 2  pkg_init_script 2  msg_receiver_test 2  core_watchdog_feed 2
  client_vigilctl_test 2
  msg_status_syslog 14  armhf_size_build 120
  # The emulated board, from power-on to power-off (the soak is set below,
  # by its device hours).
  board_watchdog 92  board_two_boots 49  board_time_save_cut 30
  board_clock_faults 24  board_timing 15  board_format 21)

# A hung test holds its CTest slot until its timeout: five times its usual
# length, at least a minute; twice that under a sanitizer, whose programs
# compute several times slower. The board runs at whatever speed qemu gets
# from the host (a boot took nine times as long at load 17), and each of its
# boots is bounded in real time by sim/board/boot itself: 25 times.
set(VIGIL_TIMEOUT_FACTOR 5)
set(VIGIL_BOARD_TIMEOUT_FACTOR 25)
set(VIGIL_TIMEOUT_FLOOR 60)
if(VIGIL_SANITIZE)
  set(VIGIL_TIMEOUT_FACTOR 10)
  set(VIGIL_TIMEOUT_FLOOR 120)
endif()

function(vigil_test_length name out)
  set(seconds 1)
  set(key "")
  foreach(item IN LISTS vigil_test_seconds)
    if(key STREQUAL "")
      set(key ${item})
      continue()
    endif()
    if(name STREQUAL key)
      set(seconds ${item})
      break()
    endif()
    if(key MATCHES "^(.*)[*]$" AND seconds EQUAL 1)
      string(FIND "${name}" "${CMAKE_MATCH_1}" at)
      if(at EQUAL 0)
        set(seconds ${item})  # an exact entry further on still wins
      endif()
    endif()
    set(key "")
  endforeach()
  if(name STREQUAL "board_soak")
    # About 30 s of one core per device hour with vigild and fosk running,
    # and 10 for the boot.
    math(EXPR seconds "10 + 30 * ${VIGIL_BOARD_SOAK_HOURS}")
  endif()
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

function(vigil_time_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    vigil_test_length(${test} seconds)
    get_test_property(${test} LABELS labels)
    set(factor ${VIGIL_TIMEOUT_FACTOR})
    if("board" IN_LIST labels)
      set(factor ${VIGIL_BOARD_TIMEOUT_FACTOR})
    endif()
    math(EXPR timeout "${factor} * ${seconds}")
    if(timeout LESS VIGIL_TIMEOUT_FLOOR)
      set(timeout ${VIGIL_TIMEOUT_FLOOR})
    endif()
    set_tests_properties(${test} PROPERTIES COST ${seconds} TIMEOUT ${timeout})
  endforeach()
  set_property(DIRECTORY PROPERTY VIGIL_TESTS_TIMED TRUE)
endfunction()

# Run at the end of the top folder: every folder with tests has timed them.
function(vigil_check_tests_timed dir)
  get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
  get_property(timed DIRECTORY ${dir} PROPERTY VIGIL_TESTS_TIMED)
  if(tests AND NOT timed)
    message(FATAL_ERROR "${dir} adds tests but does not end with vigil_time_tests()")
  endif()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vigil_check_tests_timed(${sub})
  endforeach()
endfunction()
cmake_language(DEFER CALL vigil_check_tests_timed ${PROJECT_SOURCE_DIR})
