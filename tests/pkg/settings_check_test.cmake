# SPDX-License-Identifier: MIT
# Tries the configure-time checks of the build settings on values that
# cannot work, and the scramble key's file:
#   cmake -DSETTINGS=cmake/VigilSettings.cmake -DKEY=src/clock/scramble_key.cmake
#         -DWORK=DIR -P settings_check_test.cmake
# Each bad value must stop the configuration with a message that names its
# setting; the defaults and a changed set must give a header.

cmake_minimum_required(VERSION 3.20)
file(MAKE_DIRECTORY ${WORK})

# Runs a check script with the -D arguments in ARGN; result and output
# into the caller's variables.
function(run_check script out_result out_printed)
  execute_process(COMMAND ${CMAKE_COMMAND} ${ARGN} -P ${script}
    RESULT_VARIABLE result OUTPUT_VARIABLE printed ERROR_VARIABLE printed)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_printed} "${printed}" PARENT_SCOPE)
endfunction()

function(report case problem)
  if(problem)
    message(SEND_ERROR "${case}: ${problem}")
  else()
    message(STATUS "${case}: ok")
  endif()
endfunction()

# setting | bad value | what the message must also say
set(bad_values
  "VIGIL_APP_NAME||process name"
  "VIGIL_APP_NAME|fo sk|process name"
  "VIGIL_APP_NAME|%s-app|process name"
  "VIGIL_APP_NAME|a-name-of-16-chr|at most 15"
  "VIGIL_APP_START|appfs/sh/start.sh|absolute path"
  "VIGIL_APP_START|/appfs/sh/start.sh&&reboot|absolute path"
  "VIGIL_RUNLOG_PATH|flog/runlog|absolute path"
  "VIGIL_RUNLOG_PATH|/appfs/../etc/runlog|absolute path"
  "VIGIL_RUNLOG_PATH|/appfs/flog/|absolute path"
  "VIGIL_RUNLOG_CAP|0|4096 to"
  "VIGIL_RUNLOG_CAP|24k|4096 to"
  "VIGIL_TIME_FILE||absolute path"
  "VIGIL_TIME_FILE_BACKUP|.timesparam-bak|absolute path"
  "VIGIL_TIME_FILE_BACKUP|/appfs/fconfigs/param/timesparam|differ from VIGIL_TIME_FILE"
  "VIGIL_UPGRADE_MARKER|upgrading|absolute path"
  "VIGIL_SD_MOUNT|sd|absolute path"
  "VIGIL_SD_MOUNT|/|absolute path"
  "VIGIL_SD_DEVICE|mmcblk0|absolute path"
  "VIGIL_FORMAT_COMMAND||command line"
  "VIGIL_FORMAT_COMMAND|mkfs.vfat -F 32 -I \$(reboot)|command line"
  "VIGIL_FORMAT_COMMAND|mkdosfs -F 32 -I -n ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmn|at most 64"
  "VIGIL_QUEUE_KEY_CMD|19876|0x19876"
  "VIGIL_QUEUE_KEY_CMD|0x|0x19876"
  "VIGIL_QUEUE_KEY_CMD|0x0|non-zero"
  "VIGIL_QUEUE_KEY_CMD|0x123456789|1 to 8"
  "VIGIL_QUEUE_KEY_ACK|0x1987g|0x19876"
  "VIGIL_QUEUE_KEY_ACK|0x80000000|below 0x80000000"
  "VIGIL_QUEUE_KEY_ACK|0x19876|differ from VIGIL_QUEUE_KEY_CMD"
  "VIGIL_STARTUP_PAUSE_S|86401|a day"
  "VIGIL_STARTUP_PAUSE_S|-1|a day"
  "VIGIL_MONITOR_PERIOD_S|0|1 to 86400"
  "VIGIL_MONITOR_PERIOD_S|5s|1 to 86400"
  "VIGIL_MONITOR_MISS_LIMIT|0|1 to 10000"
  "VIGIL_MONITOR_MISS_LIMIT_UPGRADING|100000|1 to 10000"
  "VIGIL_KEEPALIVE_PERIOD_S|0|1 to 86400"
  "VIGIL_KEEPALIVE_PERIOD_S|999999999999|1 to 86400"
  "VIGIL_KEEPALIVE_MISS_LIMIT|0|1 to 10000"
  "VIGIL_KEEPALIVE_MISS_LIMIT|010|1 to 10000"
  "VIGIL_FORMAT_MAX_S|0|1 to 86400"
  "VIGIL_FORMAT_MAX_S|86401|1 to 86400")

foreach(row IN LISTS bad_values)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 value)
  list(GET fields 2 says)
  set(out ${WORK}/bad.h)
  file(REMOVE ${out})
  run_check(${SETTINGS} result printed "-D${name}=${value}" -DOUT=${out})
  set(problem "")
  if(result EQUAL 0 OR EXISTS ${out})
    set(problem "accepted")
  endif()
  string(FIND "${printed}" "${name} must " named)
  string(FIND "${printed}" "${says}" said)
  if(named EQUAL -1 OR said EQUAL -1)
    set(problem "${problem} without '${name} must' and '${says}' in: ${printed}")
  endif()
  report("${name}='${value}'" "${problem}")
endforeach()

# The header of a run that must have worked holds each line in ARGN.
function(expect_header case result printed header_file)
  set(header "")
  if(EXISTS ${header_file})
    file(READ ${header_file} header)
  endif()
  foreach(line IN LISTS ARGN)
    string(FIND "${header}" "${line}" at)
    if(NOT result EQUAL 0 OR at EQUAL -1)
      report("${case}" "no '${line}' (${printed})")
    endif()
  endforeach()
endfunction()

# The defaults give today's values; a changed set gives its own.
run_check(${SETTINGS} result printed -DOUT=${WORK}/default.h)
expect_header(defaults "${result}" "${printed}" ${WORK}/default.h
  "#define VIGIL_APP_NAME \"fosk\"" "#define VIGIL_QUEUE_KEY_CMD 0x19876"
  "#define VIGIL_RUNLOG_PATH \"/appfs/flog/runlog\"" "#define VIGIL_FORMAT_ECHO \"mkdosfs -F 32  -I\"")
run_check(${SETTINGS} result printed -DVIGIL_APP_NAME=kiosk -DVIGIL_QUEUE_KEY_CMD=0x7fffffff
  -DVIGIL_FORMAT_COMMAND=mkfs.vfat -DVIGIL_STARTUP_PAUSE_S=0 -DOUT=${WORK}/changed.h)
expect_header(changed "${result}" "${printed}" ${WORK}/changed.h
  "#define VIGIL_APP_NAME \"kiosk\"" "#define VIGIL_QUEUE_KEY_CMD 0x7fffffff"
  "#define VIGIL_FORMAT_ECHO \"mkfs.vfat\"" "#define VIGIL_STARTUP_PAUSE_S 0")

# The scramble key from a file: the same bytes as from the setting, and a
# bad file is refused by the setting's name without the key being shown.
set(key "Zq3-vigil-test-key-0042")
file(WRITE ${WORK}/key.txt "${key}\n")
file(WRITE ${WORK}/short.txt "Zq3-vigil-test-key-004\n")
file(WRITE ${WORK}/two-lines.txt "${key}\n\n")
run_check(${KEY} result printed "-DVIGIL_SCRAMBLE_KEY=${key}" -DOUT=${WORK}/key-set.h)
run_check(${KEY} result_file printed_file -DVIGIL_SCRAMBLE_KEY_FILE=${WORK}/key.txt
  -DOUT=${WORK}/key-file.h)
file(SHA256 ${WORK}/key-set.h from_setting)
file(SHA256 ${WORK}/key-file.h from_file)
set(problem "")
if(NOT result EQUAL 0 OR NOT result_file EQUAL 0 OR NOT from_setting STREQUAL from_file)
  set(problem "the key from the file gives another header (${printed}${printed_file})")
endif()
report("key file" "${problem}")
foreach(bad short.txt two-lines.txt missing.txt)
  file(REMOVE ${WORK}/bad-key.h)
  run_check(${KEY} result printed -DVIGIL_SCRAMBLE_KEY_FILE=${WORK}/${bad} -DOUT=${WORK}/bad-key.h)
  set(problem "")
  if(result EQUAL 0 OR EXISTS ${WORK}/bad-key.h)
    set(problem "accepted")
  endif()
  string(FIND "${printed}" "VIGIL_SCRAMBLE_KEY_FILE" named)
  string(FIND "${printed}" "vigil-test-key" shown)
  if(named EQUAL -1 OR NOT shown EQUAL -1)
    set(problem "${problem} without naming the setting, or showing the key: ${printed}")
  endif()
  report("key file ${bad}" "${problem}")
endforeach()
run_check(${KEY} result printed -DVIGIL_SCRAMBLE_KEY_FILE=relative/key.txt -DOUT=${WORK}/bad-key.h)
string(FIND "${printed}" "VIGIL_SCRAMBLE_KEY_FILE must name a file" named)
if(result EQUAL 0 OR named EQUAL -1)
  report("key file relative" "accepted or unnamed: ${printed}")
endif()
