# SPDX-License-Identifier: MIT
# Run by CPack after the Debian packages are made (CPACK_POST_BUILD_SCRIPTS):
# writes "Multi-Arch: same" into the control file of each package named in
# CPACK_VIGIL_MULTI_ARCH_SAME, by unpacking and rebuilding it with dpkg-deb.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(file ${deb} NAME)
  string(REGEX REPLACE "_.*" "" package "${file}")
  if(NOT package IN_LIST CPACK_VIGIL_MULTI_ARCH_SAME)
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/control control)
  if(NOT control MATCHES "(^|\n)Multi-Arch:")
    string(STRIP "${control}" control)
    file(WRITE ${tree}/DEBIAN/control "${control}\nMulti-Arch: same\n")
    execute_process(COMMAND dpkg-deb --root-owner-group -b ${tree} ${deb}
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
