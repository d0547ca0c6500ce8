# SPDX-License-Identifier: MIT
# What the application's build gets (component "dev"): the headers whose
# functions libvigil_client.a provides, the library itself (installed by
# src/msg), vigil-client.pc for pkg-config and the CMake package "vigil"
# with the target vigil::client. The prefix is set when configuring
# (-DCMAKE_INSTALL_PREFIX=/usr): these files record it.
include(CMakePackageConfigHelpers)

# client.h includes msg.h (the record) and version.h; msg.h takes the
# queue keys of this build from settings.h.
install(FILES include/vigil/client.h include/vigil/msg.h ${PROJECT_BINARY_DIR}/include/vigil/version.h
  ${PROJECT_BINARY_DIR}/include/vigil/settings.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vigil COMPONENT dev)

foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(VIGIL_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(VIGIL_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/vigil-client.pc.in ${PROJECT_BINARY_DIR}/vigil-client.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vigil-client.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

set(vigil_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vigil)
configure_package_config_file(cmake/vigilConfig.cmake.in ${PROJECT_BINARY_DIR}/vigilConfig.cmake
  INSTALL_DESTINATION ${vigil_cmake_dir})
# 0.x releases may change the interface at each minor version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vigilConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(EXPORT vigilTargets NAMESPACE vigil:: DESTINATION ${vigil_cmake_dir} COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/vigilConfig.cmake ${PROJECT_BINARY_DIR}/vigilConfigVersion.cmake
  DESTINATION ${vigil_cmake_dir} COMPONENT dev)
