# SPDX-License-Identifier: MIT
# The init script (tools/init.d/vigild.in), its settings file and the
# example systemd unit, with the paths of the installation written in.
#
#   vigil_configure_init(DIR SBINDIR BINDIR SYSCONFDIR RUNSTATEDIR)
#     writes DIR/vigild (the init script) and DIR/vigild.service for a
#     vigild in SBINDIR, a vigilctl in BINDIR, settings read from
#     SYSCONFDIR/default/vigild and the pidfile in RUNSTATEDIR. The tests
#     configure a copy with the build tree's paths.

set(VIGIL_INIT_NAME "S50vigild" CACHE STRING
  "Installed name of the init script in <sysconfdir>/init.d (S50vigild: run at boot by a BusyBox init; vigild for update-rc.d)")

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
# The unit, installed but not enabled. Debian 12 keeps units in /lib.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(vigil_unitdir_default /lib/systemd/system)
else()
  set(vigil_unitdir_default ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
set(VIGIL_SYSTEMD_UNITDIR ${vigil_unitdir_default} CACHE PATH "Where the systemd unit vigild.service is installed")
install(FILES ${PROJECT_BINARY_DIR}/init.d/vigild.service DESTINATION ${VIGIL_SYSTEMD_UNITDIR})
# Under systemd the unit replaces the init script: the unit systemd would
# make from a script of another name is masked, so vigild cannot start twice.
if(NOT VIGIL_INIT_NAME STREQUAL "vigild")
  install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${VIGIL_SYSTEMD_UNITDIR}\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\" -E create_symlink /dev/null
      \"\$ENV{DESTDIR}${VIGIL_SYSTEMD_UNITDIR}/${VIGIL_INIT_NAME}.service\")")
endif()
