# Install rules, the exported CMake package and the pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS orvell_serialization orvell_standins
  EXPORT orvellTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvell)

foreach(dir interfaces json serialization threadutil)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvell/${dir}
    FILES_MATCHING PATTERN "*.h")
endforeach()

set(ORVELL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvell)
install(EXPORT orvellTargets NAMESPACE orvell:: DESTINATION ${ORVELL_CMAKE_DIR}
  FILE orvellTargets.cmake)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/orvellConfig.cmake.in
  ${PROJECT_BINARY_DIR}/orvellConfig.cmake INSTALL_DESTINATION ${ORVELL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvellConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvellConfig.cmake ${PROJECT_BINARY_DIR}/orvellConfigVersion.cmake
  DESTINATION ${ORVELL_CMAKE_DIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/orvell-serialization.pc.in
  ${PROJECT_BINARY_DIR}/orvell-serialization.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvell-serialization.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
