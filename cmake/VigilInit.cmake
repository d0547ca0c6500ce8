# SPDX-License-Identifier: MIT
# The init script (tools/init.d/vigild.in), its settings file and the
# systemd unit, with the paths of the installation written in.
#
#   vigil_configure_init(DIR SBINDIR BINDIR SYSCONFDIR RUNSTATEDIR)
#     writes DIR/vigild (the init script) and DIR/vigild.service for a
#     vigild in SBINDIR, a vigilctl in BINDIR, settings read from
#     SYSCONFDIR/default/vigild and the pidfile in RUNSTATEDIR. The tests
#     configure a copy with the build tree's paths.

set(VIGIL_INIT_NAME "vigild" CACHE STRING
  "Installed name of the init script in <sysconfdir>/init.d (vigild for update-rc.d; S50vigild for an rcS that runs /etc/init.d/S??*)")
if(NOT VIGIL_INIT_NAME MATCHES "^[A-Za-z0-9_][A-Za-z0-9_.+-]*$")
  message(FATAL_ERROR "VIGIL_INIT_NAME must be a plain file name such as vigild or S50vigild, not '${VIGIL_INIT_NAME}'")
endif()
# Where systemd looks for units of installed packages; empty installs none
# (images without systemd).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(vigil_unit_dir_default /lib/systemd/system)
else()
  set(vigil_unit_dir_default ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
set(VIGIL_SYSTEMD_UNIT_DIR ${vigil_unit_dir_default} CACHE STRING
  "Folder of the installed systemd unit vigild.service (empty: no unit)")
if(VIGIL_SYSTEMD_UNIT_DIR AND NOT IS_ABSOLUTE "${VIGIL_SYSTEMD_UNIT_DIR}")
  message(FATAL_ERROR "VIGIL_SYSTEMD_UNIT_DIR must be an absolute path, not '${VIGIL_SYSTEMD_UNIT_DIR}'")
endif()

function(vigil_configure_init dir sbindir bindir sysconfdir runstatedir)
  set(VIGIL_INIT_SBINDIR ${sbindir})
  set(VIGIL_INIT_BINDIR ${bindir})
  set(VIGIL_INIT_SYSCONFDIR ${sysconfdir})
  set(VIGIL_INIT_RUNSTATEDIR ${runstatedir})
  configure_file(${PROJECT_SOURCE_DIR}/tools/init.d/vigild.in ${dir}/vigild @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  configure_file(${PROJECT_SOURCE_DIR}/tools/init.d/vigild.service.in ${dir}/vigild.service @ONLY)
endfunction()

# The installed copy. For the /usr prefix the pidfile goes to /var/run
# (a link to /run on Debian; the script makes the folder where it is
# missing, or set CMAKE_INSTALL_RUNSTATEDIR).
vigil_configure_init(${PROJECT_BINARY_DIR}/init.d
  ${CMAKE_INSTALL_FULL_SBINDIR} ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_SYSCONFDIR} ${CMAKE_INSTALL_FULL_RUNSTATEDIR})
install(PROGRAMS ${PROJECT_BINARY_DIR}/init.d/vigild
  DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/init.d RENAME ${VIGIL_INIT_NAME})
install(FILES tools/init.d/default.vigild
  DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default RENAME vigild)
# Installed, never enabled: vigild reboots a machine whose application sends
# no heartbeats, so enabling it is the image's decision.
if(VIGIL_SYSTEMD_UNIT_DIR)
  install(FILES ${PROJECT_BINARY_DIR}/init.d/vigild.service DESTINATION ${VIGIL_SYSTEMD_UNIT_DIR})
  # Under systemd the unit replaces the init script: the unit systemd would
  # make from a script of another name (S50vigild) is masked, so vigild
  # cannot start twice.
  if(NOT VIGIL_INIT_NAME STREQUAL "vigild")
    install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${VIGIL_SYSTEMD_UNIT_DIR}\")
      execute_process(COMMAND \"${CMAKE_COMMAND}\" -E create_symlink /dev/null
        \"\$ENV{DESTDIR}${VIGIL_SYSTEMD_UNIT_DIR}/${VIGIL_INIT_NAME}.service\")")
  endif()
endif()
