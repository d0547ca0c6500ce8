# SPDX-License-Identifier: MIT
# Debian packages through CPack (cpack -G DEB in a build tree configured
# with -DCMAKE_INSTALL_PREFIX=/usr, as tests/pkg/distro.sh does):
#   vigil               component "vigil": vigild, vigilctl, the init script
#                       and its settings, the systemd unit, the man pages
#   libvigil-client-dev component "dev": the client library, its headers,
#                       pkg-config file and CMake package; Multi-Arch: same,
#                       so an armhf copy installs beside the build machine's
# for the architecture the build is for (amd64, or armhf with the armhf
# toolchain). Each carries the copyright file and Debian changelog that
# Debian policy asks of every package.

set(VIGIL_DEB_MAINTAINER "vigil developers <vigil@example.org>" CACHE STRING
  "Maintainer field of the Debian packages: name <address>")
set(VIGIL_DEB_RELEASE 1 CACHE STRING "Debian revision of the packages (the part after the '-')")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vigil)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The vigil developers")
set(CPACK_PACKAGE_CONTACT "${VIGIL_DEB_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL vigil dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VIGIL_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/vigil")
if(CMAKE_CROSSCOMPILING)
  # The cross build's architecture as Debian names it.
  execute_process(COMMAND dpkg-architecture -qDEB_HOST_ARCH -t ${CMAKE_LIBRARY_ARCHITECTURE}
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # dpkg-shlibdeps finds the target's C library in the cross toolchain's
  # folder; the toolchain's packages map it to the Debian package names.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS /usr/${CMAKE_LIBRARY_ARCHITECTURE}/lib)
  # Those packages name the dependencies for the build machine;
  # cross-shlibdeps.sh gives the names on the device.
  file(WRITE ${PROJECT_BINARY_DIR}/CPackCross.cmake
    "set(SHLIBDEPS_EXECUTABLE ${PROJECT_SOURCE_DIR}/cmake/cross-shlibdeps.sh)\n")
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackCross.cmake)
endif()

set(CPACK_DEBIAN_VIGIL_PACKAGE_NAME vigil)
set(CPACK_DEBIAN_VIGIL_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_VIGIL_PACKAGE_SHLIBDEPS ON)
# What vigild runs through the shell: mkdosfs for a format, ifconfig once at
# start-up. Only net-tools installs an "ifconfig" in Debian; a BusyBox image
# has it as an applet link. dpkg-shlibdeps adds the C library.
set(CPACK_DEBIAN_VIGIL_PACKAGE_DEPENDS "dosfstools, net-tools | busybox")
# The settings and the init script are the administrator's to change.
file(WRITE ${PROJECT_BINARY_DIR}/debian-control/conffiles
  "${CMAKE_INSTALL_FULL_SYSCONFDIR}/init.d/${VIGIL_INIT_NAME}\n${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/vigild\n")
# The init script is registered disabled, as Debian's tools do for a service
# installed but not enabled: nothing starts vigild until the administrator
# enables it (update-rc.d NAME enable, systemctl enable vigild); a purge
# takes the registration away with the package, the unit's links included
# (deb-systemd-helper records them on installation).
foreach(script postinst postrm)
  if(script STREQUAL postinst)
    set(when configure)
    set(sysv "update-rc.d ${VIGIL_INIT_NAME} defaults-disabled >/dev/null")
    set(unit "deb-systemd-helper update-state vigild.service >/dev/null")
  else()
    set(when purge)
    set(sysv "update-rc.d ${VIGIL_INIT_NAME} remove >/dev/null")
    set(unit "deb-systemd-helper purge vigild.service >/dev/null")
  endif()
  set(body "if command -v update-rc.d >/dev/null; then\n    ${sysv}\n  fi\n")
  if(VIGIL_SYSTEMD_UNIT_DIR)
    string(APPEND body "  if command -v deb-systemd-helper >/dev/null; then\n    ${unit}\n  fi\n")
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/debian-control/${script}
    "#!/bin/sh\nset -e\nif [ \"$1\" = ${when} ]; then\n  ${body}fi\n")
  file(CHMOD ${PROJECT_BINARY_DIR}/debian-control/${script}
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_VIGIL_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian-control/conffiles
  ${PROJECT_BINARY_DIR}/debian-control/postinst ${PROJECT_BINARY_DIR}/debian-control/postrm)
set(CPACK_DEBIAN_VIGIL_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_VIGIL_DESCRIPTION "supervisor daemon for an embedded Linux device
vigild sets the system clock at boot from the hardware clock or a saved
time file, launches the device's main application, serves it over System V
message queues (heartbeats, reboot, SD card format) and reboots the device
when its heartbeats stop. It keeps a size-capped run log.
.
vigilctl sends the same commands from shell scripts, writes run-log lines
and saves the time file at power-off.
.
This package is meant for device images: vigild reboots the machine it runs
on when no application sends heartbeats, so nothing starts it on
installation.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvigil-client-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# This CPack writes no Multi-Arch field: deb-multiarch.cmake adds it once the
# packages are made. Every file outside the multiarch library folder is the
# same for each architecture (the changelog dates below included).
set(CPACK_VIGIL_MULTI_ARCH_SAME ${CPACK_DEBIAN_DEV_PACKAGE_NAME})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-multiarch.cmake)
set(CPACK_COMPONENT_DEV_DESCRIPTION "client library of the vigil supervisor (static)
The C library and headers with which the device's main application talks to
vigild: keep-alive heartbeats, reboot and SD card format requests. Includes
a pkg-config file (vigil-client) and a CMake package (find_package(vigil),
target vigil::client).")

# /usr/share/doc/<package>/copyright (machine-readable) from LICENSE, and
# changelog.Debian.gz, dated SOURCE_DATE_EPOCH, else the last commit's time,
# else CHANGELOG.md's (a release tarball gives its files the commit's time):
# never the build's, so packages built apart are the same.
# Only this tree's own repository counts, not one that holds an unpacked
# tarball in a subfolder.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --show-toplevel
    OUTPUT_VARIABLE git_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_real)
  set(vigil_epoch "")
  if(git_top AND EXISTS "${git_top}")
    file(REAL_PATH "${git_top}" git_top)
  endif()
  if(git_top STREQUAL source_real)
    execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE vigil_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT vigil_epoch MATCHES "^[0-9]+$")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CHANGELOG.md vigil_epoch "%s" UTC)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${vigil_epoch})
endif()
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${licence}")
set(vigil_copyright "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" licence "${licence}")
string(STRIP "${licence}" licence)
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REGEX REPLACE "\n" "\n " licence " ${licence}")
string(TIMESTAMP vigil_deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(vigil_deb_dir ${PROJECT_BINARY_DIR}/debian-doc)
foreach(component vigil dev)
  string(TOUPPER ${component} c)
  set(package ${CPACK_DEBIAN_${c}_PACKAGE_NAME})
  file(WRITE ${vigil_deb_dir}/${package}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vigil

Files: *
Copyright: ${vigil_copyright}
License: Expat
${licence}
")
  file(WRITE ${vigil_deb_dir}/${package}/changelog.Debian
"${package} (${PROJECT_VERSION}-${VIGIL_DEB_RELEASE}) unstable; urgency=medium

  * vigil ${PROJECT_VERSION}: see /usr/share/doc/${package}/changelog.gz.

 -- ${VIGIL_DEB_MAINTAINER}  ${vigil_deb_date}
")
  file(COPY_FILE ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${vigil_deb_dir}/${package}/changelog)
  foreach(f changelog.Debian changelog)
    execute_process(COMMAND gzip -9nf ${vigil_deb_dir}/${package}/${f})
  endforeach()
  install(FILES ${vigil_deb_dir}/${package}/copyright ${vigil_deb_dir}/${package}/changelog.Debian.gz
    ${vigil_deb_dir}/${package}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

include(CPack)
