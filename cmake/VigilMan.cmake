# SPDX-License-Identifier: MIT
# The man pages in man/ (plain roff, NAME.SECTION), installed compressed as
# Debian wants them; tests/pkg checks each with mandoc -T lint. Library
# pages (section 3) go with the headers they describe, in the dev component.
file(GLOB VIGIL_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.[1-8])
set(vigil_man_outputs "")
foreach(page ${VIGIL_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\." "" section ${name})
  set(out ${PROJECT_BINARY_DIR}/man/${name})
  add_custom_command(OUTPUT ${out}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${page} ${out}
    COMMAND gzip -9nf ${out}
    DEPENDS ${page} VERBATIM)
  list(APPEND vigil_man_outputs ${out}.gz)
  set(component vigil)
  if(section STREQUAL "3")
    set(component dev)
  endif()
  install(FILES ${out}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()
add_custom_target(vigil_man ALL DEPENDS ${vigil_man_outputs})
