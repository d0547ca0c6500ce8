# SPDX-License-Identifier: MIT
# Tries the configure-time check of the scramble key on good and bad keys:
#   cmake -DCHECK=src/clock/scramble_key.cmake -DWORK=DIR -P scramble_key_test.cmake
# A good key must give a header with its 23 bytes; a bad one must stop the
# configuration. Either way the key must not appear in what CMake prints.

set(failures 0)

function(try_key name key expect_ok)
  set(out ${WORK}/${name}.h)
  file(REMOVE ${out})
  execute_process(
    COMMAND ${CMAKE_COMMAND} "-DVIGIL_SCRAMBLE_KEY=${key}" -DOUT=${out} -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE printed ERROR_VARIABLE printed)
  set(problem "")
  if(expect_ok AND NOT result EQUAL 0)
    set(problem "refused: ${printed}")
  elseif(NOT expect_ok AND result EQUAL 0)
    set(problem "accepted")
  endif()
  if(NOT expect_ok AND NOT printed MATCHES "exactly 23 printable ASCII characters")
    set(problem "${problem} without saying what a key must be")
  endif()
  string(FIND "${printed}" "${key}" at)
  if(NOT key STREQUAL "" AND NOT at EQUAL -1)
    set(problem "${problem} and printed the key")
  endif()
  if(expect_ok AND result EQUAL 0)
    file(READ ${out} header)
    string(HEX "${key}" hex)
    string(REGEX REPLACE "(..)" "0x\\1, " bytes "${hex}")
    string(FIND "${header}" "{${bytes}0x00}" at)
    if(at EQUAL -1)
      set(problem "${problem} header lacks the key's bytes")
    endif()
  endif()
  if(problem)
    message(SEND_ERROR "key '${name}': ${problem}")
  else()
    message(STATUS "key '${name}': ok")
  endif()
endfunction()

try_key(plain            "Zq3-vigil-test-key-0042" TRUE)
try_key(quotes_and_blank "a\"b\\c;d e'f`g$ {i}j#k!@"  TRUE)
try_key(blank_and_tilde  " ~~~~~~~~~~~~~~~~~~~~~~" TRUE)
# cmake -D drops a trailing blank: the key would no longer match the
# writer's, so it must be refused, not shortened.
try_key(trailing_blank   "Zq3-vigil-test-key-004 " FALSE)
try_key(22_characters    "Zq3-vigil-test-key-004"  FALSE)
try_key(24_characters    "Zq3-vigil-test-key-00420" FALSE)
try_key(empty            ""                         FALSE)
try_key(tab              "Zq3-vigil-test\tkey-0042" FALSE)
try_key(non_ascii        "Zq3-vigil-test-key-0é2"  FALSE)
