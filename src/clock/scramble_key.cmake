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
#   cmake -DVIGIL_SCRAMBLE_KEY_FILE=PATH -DOUT=FILE -P scramble_key.cmake
#
# VIGIL_SCRAMBLE_KEY_FILE, when set, names a file that holds the key (one
# line; a final newline is not part of it) and wins over VIGIL_SCRAMBLE_KEY:
# a recipe then keeps the key out of its configuration and its logs.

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

# The key held in VIGIL_SCRAMBLE_KEY_FILE, into out_var. Whatever is wrong
# with the file, the message names the setting and never the key.
function(vigil_read_scramble_key_file out_var)
  set(file "${VIGIL_SCRAMBLE_KEY_FILE}")
  if(NOT IS_ABSOLUTE "${file}" OR NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "VIGIL_SCRAMBLE_KEY_FILE must name a file (an absolute path) that holds the key; "
      "there is none at '${file}'")
  endif()
  file(READ "${file}" key)
  string(REGEX REPLACE "\r?\n$" "" key "${key}")
  string(LENGTH "${key}" length)
  if(NOT length EQUAL VIGIL_SCRAMBLE_KEY_LENGTH OR NOT key MATCHES "^[ -~]*$")
    message(FATAL_ERROR
      "VIGIL_SCRAMBLE_KEY_FILE '${file}' must hold exactly ${VIGIL_SCRAMBLE_KEY_LENGTH} printable ASCII "
      "characters (blank to '~') and at most a final newline; it holds ${length} bytes or others")
  endif()
  set(${out_var} "${key}" PARENT_SCOPE)
endfunction()

# The key of this build: from the file when one is named, else the setting.
function(vigil_scramble_key out_var)
  if(VIGIL_SCRAMBLE_KEY_FILE)
    vigil_read_scramble_key_file(key)
    if(NOT CMAKE_SCRIPT_MODE_FILE)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VIGIL_SCRAMBLE_KEY_FILE}")
    endif()
  else()
    set(key "${VIGIL_SCRAMBLE_KEY}")
  endif()
  set(${out_var} "${key}" PARENT_SCOPE)
endfunction()

set(_vigil_scramble_key_dir ${CMAKE_CURRENT_LIST_DIR})
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vigil_scramble_key(key)
  vigil_write_scramble_key("${key}" "${OUT}")
endif()
