# SPDX-License-Identifier: MIT
# Compiler settings shared by every target of the project.

add_compile_options(-Wall -Wextra)
# Warnings stop the build only where we build (presets, CI): a distribution
# builds with its own compiler and flags, where a new warning must not.
if(VIGIL_WERROR)
  add_compile_options(-Werror)
endif()

# The device is 32-bit ARM. The time record reaches 2063 and the run log
# stamps dates, so time_t and file offsets must be 64-bit there too:
# a 32-bit time_t turns every date after January 2038 into an error.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_TIME_BITS=64 _FILE_OFFSET_BITS=64)
endif()

if(VIGIL_SANITIZE)
  add_compile_options(-fsanitize=${VIGIL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VIGIL_SANITIZE})
endif()

# vigild and vigilctl may be linked statically for the device; the sandbox
# needs dynamic binaries (time acceleration and the device stand-ins are
# preloaded), so tests always run the dynamic build.
function(vigil_static_link target)
  if(VIGIL_STATIC)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()

# The daemon built for size (MinSizeRel, the device's build): it throws no
# exception, so its code needs no unwind tables, the functions vigild never
# calls are left out of it at the link, and it is optimised as one program.
# The stripped file grows in whole pages: the linker pads the file so that
# RELRO ends on a page boundary, so only code and read-only data that cross
# a 4 KB boundary change its size.
function(vigil_for_size target)
  if(CMAKE_BUILD_TYPE STREQUAL "MinSizeRel" AND NOT VIGIL_SANITIZE)
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections -fno-exceptions
      -fno-unwind-tables -fno-asynchronous-unwind-tables)
    set_property(TARGET ${target} PROPERTY INTERPROCEDURAL_OPTIMIZATION ON)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      # Binding every symbol at start puts the GOT under RELRO with the
      # rest: nothing the loader writes stays writable afterwards, and the
      # writable data that follows RELRO's page boundary in the file shrinks
      # to .data alone.
      target_link_options(${target} PRIVATE -Wl,--gc-sections -Wl,-z,now)
    endif()
  endif()
endfunction()
