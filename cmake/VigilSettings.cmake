# SPDX-License-Identifier: MIT
# The device's constants as build settings: one cache variable each, checked
# here and written into one generated header, vigil/settings.h, which
# vigild, the client library, vigilctl and the application's headers take
# them from. A setting that cannot work stops the configuration with a
# message that names it.
#
# include()d by the top-level CMakeLists.txt. Also runs on its own, so that
# the checks can be tried without configuring the project:
#   cmake [-DVIGIL_...=...] -DOUT=FILE -P cmake/VigilSettings.cmake
# (and with -DSHELL_OUT=FILE the values for the test scripts as well).

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.20)
endif()

# name | default | type | meaning. Types: name (a process name), path (an
# absolute path), key (a queue key), command (a command line), seconds_pause
# (0 to a day), seconds (1 to a day), count (1 to 10000), bytes (4 KiB to
# 256 MiB).
set(VIGIL_SETTINGS_TABLE
  "VIGIL_APP_NAME|fosk|name|Process name of the application that vigild starts and watches"
  "VIGIL_APP_START|/appfs/sh/fosk_start.sh|path|Start script of the application, run in the background at start-up"
  "VIGIL_RUNLOG_PATH|/appfs/flog/runlog|path|The run log that vigild, vigilctl and the application's other processes share"
  "VIGIL_RUNLOG_CAP|24576|bytes|Size in bytes past which a writer empties the run log before its line"
  "VIGIL_TIME_FILE|/appfs/fconfigs/param/timesparam|path|Time-parameter file: the saved time read at boot"
  "VIGIL_TIME_FILE_BACKUP|/appfs/fconfigs/param/.timesparam-bak|path|Backup copy of the time-parameter file"
  "VIGIL_UPGRADE_MARKER|/soft/upgrading/upgrading|path|File whose presence gives the monitor its upgrade miss limit"
  "VIGIL_SD_MOUNT|/sd|path|Mount point of the SD card, unmounted before a format"
  "VIGIL_SD_DEVICE|/dev/mmcblk0|path|The SD card's device, the example vigilctl's help gives"
  "VIGIL_FORMAT_COMMAND|mkdosfs -F 32 -I|command|Format command line, to which the card's device is appended"
  "VIGIL_QUEUE_KEY_CMD|0x19876|key|System V key of the command queue (application to vigild)"
  "VIGIL_QUEUE_KEY_ACK|0x19875|key|System V key of the reply queue (vigild to application)"
  "VIGIL_STARTUP_PAUSE_S|120|seconds_pause|Seconds between the start of the command channel and the monitor's first check"
  "VIGIL_MONITOR_PERIOD_S|5|seconds|Seconds between two checks of the monitor"
  "VIGIL_MONITOR_MISS_LIMIT|12|count|Misses the monitor counts before it starts its count again"
  "VIGIL_MONITOR_MISS_LIMIT_UPGRADING|100|count|The same while the upgrade marker exists"
  "VIGIL_KEEPALIVE_PERIOD_S|20|seconds|Seconds of one keep-alive interval"
  "VIGIL_KEEPALIVE_MISS_LIMIT|10|count|The missed interval (counted since start-up) at which vigild reboots the device, and at every one after it"
  "VIGIL_FORMAT_MAX_S|600|seconds|Seconds a format may hold the command receiver before the keep-alive counts misses again")

set(VIGIL_DAY_S 86400)

# Defines each setting (a cache variable in a project, a plain variable
# when run as a script) and fails at the first one that cannot work.
macro(vigil_define_settings)
  foreach(row IN LISTS VIGIL_SETTINGS_TABLE)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 default)
    list(GET fields 3 meaning)
    if(CMAKE_SCRIPT_MODE_FILE)
      if(NOT DEFINED ${name})
        set(${name} "${default}")
      endif()
    else()
      set(${name} "${default}" CACHE STRING "${meaning}")
    endif()
  endforeach()
  foreach(row IN LISTS VIGIL_SETTINGS_TABLE)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 2 type)
    vigil_check_setting(${name} ${type})
  endforeach()
  if(VIGIL_QUEUE_KEY_CMD EQUAL VIGIL_QUEUE_KEY_ACK)
    message(FATAL_ERROR "VIGIL_QUEUE_KEY_ACK must differ from VIGIL_QUEUE_KEY_CMD: the two queues need keys of their own")
  endif()
  if(VIGIL_TIME_FILE STREQUAL VIGIL_TIME_FILE_BACKUP)
    message(FATAL_ERROR "VIGIL_TIME_FILE_BACKUP must differ from VIGIL_TIME_FILE: a backup in the same file is none")
  endif()
endmacro()

function(vigil_setting_fails name what)
  message(FATAL_ERROR "${name} must be ${what}, not '${${name}}'")
endfunction()

function(vigil_check_setting name type)
  set(value "${${name}}")
  if(type STREQUAL "name")
    # The monitor finds the application by its command name, which the
    # kernel cuts at 15 characters; the name also goes into a log line's
    # format, so no '%'.
    if(NOT value MATCHES "^[A-Za-z0-9_.+-]+$")
      vigil_setting_fails(${name} "a process name of letters, digits and _.+- such as fosk")
    endif()
    string(LENGTH "${value}" length)
    if(length GREATER 15)
      vigil_setting_fails(${name} "a process name of at most 15 characters (the kernel's limit)")
    endif()
  elseif(type STREQUAL "path")
    # These paths reach the shell and the run log as they are: one plain word.
    if(NOT value MATCHES "^/[A-Za-z0-9_.+/-]*[A-Za-z0-9_.+-]$" OR value MATCHES "(^|/)\\.\\.?(/|$)" OR value MATCHES "//")
      vigil_setting_fails(${name} "an absolute path of letters, digits and _.+-/ such as /appfs/flog/runlog")
    endif()
  elseif(type STREQUAL "key")
    if(NOT value MATCHES "^0x[0-9A-Fa-f][0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?$" OR value MATCHES "^0x0*$")
      vigil_setting_fails(${name} "a non-zero key of 1 to 8 hexadecimal digits written as 0x19876")
    elseif(value MATCHES "^0x[89A-Fa-f].......$")
      vigil_setting_fails(${name} "a key below 0x80000000 (a key_t is signed)")
    endif()
  elseif(type STREQUAL "command")
    string(LENGTH "${value}" length)
    if(NOT value MATCHES "^[A-Za-z0-9_./][A-Za-z0-9_./ =+-]*$" OR length GREATER 64)
      vigil_setting_fails(${name} "a command line of at most 64 letters, digits, blanks and _./=+- such as 'mkdosfs -F 32 -I'")
    endif()
  else()
    set(min 1)
    set(max 10000)
    set(unit "")
    if(type STREQUAL "seconds_pause")
      set(min 0)
      set(max ${VIGIL_DAY_S})
      set(unit " seconds (a day at most)")
    elseif(type STREQUAL "seconds")
      set(max ${VIGIL_DAY_S})
      set(unit " seconds (a day at most)")
    elseif(type STREQUAL "bytes")
      set(min 4096)
      set(max 268435456)
      set(unit " bytes")
    endif()
    if(NOT value MATCHES "^[0-9]+$" OR value MATCHES "^0[0-9]" OR value LESS min OR value GREATER max)
      vigil_setting_fails(${name} "a whole number from ${min} to ${max}${unit}")
    endif()
  endif()
endfunction()

# What the header and the test scripts say beyond the values themselves.
macro(vigil_derive_settings)
  string(REGEX REPLACE " .*" "" VIGIL_FORMAT_PROGRAM "${VIGIL_FORMAT_COMMAND}")
  get_filename_component(VIGIL_RUNLOG_DIR "${VIGIL_RUNLOG_PATH}" DIRECTORY)
  # The line printed before a format keeps the form the device's consoles
  # have always shown for the stock command.
  if(VIGIL_FORMAT_COMMAND STREQUAL "mkdosfs -F 32 -I")
    set(VIGIL_FORMAT_ECHO "mkdosfs -F 32  -I")
  else()
    set(VIGIL_FORMAT_ECHO "${VIGIL_FORMAT_COMMAND}")
  endif()
endmacro()

set(_vigil_settings_dir ${CMAKE_CURRENT_LIST_DIR})
function(vigil_write_settings header shell)
  configure_file(${_vigil_settings_dir}/settings.h.in ${header} @ONLY)
  if(shell)
    configure_file(${_vigil_settings_dir}/settings.sh.in ${shell} @ONLY)
  endif()
endfunction()

vigil_define_settings()
vigil_derive_settings()
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vigil_write_settings("${OUT}" "${SHELL_OUT}")
endif()
