# SPDX-License-Identifier: MIT
# The scramble key of the time-parameter files is a build setting. It must be
# exactly 23 printable ASCII characters: the files are XORed with it, and the
# components that write them are built with the same 23 characters. The key is
# written into a header as numbers (so that quotes and backslashes need no
# escaping) and never printed, not even in the error below.
#
# include()d by src/clock/CMakeLists.txt. Also runs on its own, so that the
# check can be tried without configuring the project:
#   cmake -DVIGIL_SCRAMBLE_KEY=... -DOUT=FILE -P scramble_key.cmake

set(VIGIL_SCRAMBLE_KEY_LENGTH 23)

function(vigil_write_scramble_key key out)
  string(LENGTH "${key}" length)
  if(NOT length EQUAL VIGIL_SCRAMBLE_KEY_LENGTH OR NOT key MATCHES "^[ -~]*$")
    message(FATAL_ERROR
      "VIGIL_SCRAMBLE_KEY must be exactly ${VIGIL_SCRAMBLE_KEY_LENGTH} printable ASCII "
      "characters (blank to '~'); the value given has ${length} bytes or holds others. "
      "Set it with -DVIGIL_SCRAMBLE_KEY=...")
  endif()
  string(HEX "${key}" hex)
  string(REGEX REPLACE "(..)" "0x\\1, " VIGIL_SCRAMBLE_KEY_BYTES "${hex}")
  configure_file(${_vigil_scramble_key_dir}/scramble_key.h.in ${out} @ONLY)
endfunction()

set(_vigil_scramble_key_dir ${CMAKE_CURRENT_LIST_DIR})
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vigil_write_scramble_key("${VIGIL_SCRAMBLE_KEY}" "${OUT}")
endif()
