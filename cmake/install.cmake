# Install rules, the exported CMake package and the pkg-config file.
include(CMakePackageConfigHelpers)

# The stand-ins are a component of their own: a deployment that links the real carrier,
# exchange, log and JSON libraries installs only the "serialization" component.
install(TARGETS orvell_serialization EXPORT orvellTargets COMPONENT serialization
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvell)
install(TARGETS orvell_wire EXPORT orvellTargets COMPONENT wire
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvell)
install(FILES ${PROJECT_SOURCE_DIR}/wire/export.h ${PROJECT_SOURCE_DIR}/wire/frame_text.h
  ${PROJECT_SOURCE_DIR}/wire/wire_categories.h ${PROJECT_SOURCE_DIR}/wire/wire_codec.h
  COMPONENT wire DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvell/wire)
# The AMQP carrier (needs librabbitmq at run time). Its connection header stays private.
if(TARGET orvell_amqp)
  install(TARGETS orvell_amqp EXPORT orvellTargets COMPONENT amqp
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvell)
  install(FILES ${PROJECT_SOURCE_DIR}/amqp/export.h ${PROJECT_SOURCE_DIR}/amqp/amqp_categories.h
    ${PROJECT_SOURCE_DIR}/amqp/amqp_message_stream.h ${PROJECT_SOURCE_DIR}/amqp/amqp_options.h
    ${PROJECT_SOURCE_DIR}/amqp/amqp_url.h ${PROJECT_SOURCE_DIR}/amqp/routing_destination.h
    COMPONENT amqp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvell/amqp)
endif()
install(TARGETS orvell_standins EXPORT orvellTargets COMPONENT standins
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvell)

foreach(dir json serialization threadutil)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ COMPONENT serialization
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvell/${dir}
    FILES_MATCHING PATTERN "*.h")
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/interfaces/ COMPONENT standins
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvell/interfaces
  FILES_MATCHING PATTERN "*.h")

set(ORVELL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvell)

# The test kit: a component of its own with its own export set, so that the serialization
# component never refers to it; orvellConfig.cmake loads it when it is installed.
install(TARGETS orvell_testkit EXPORT orvellTestkitTargets COMPONENT testkit
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvell)
install(FILES
  ${PROJECT_SOURCE_DIR}/testkit/carrier.h
  ${PROJECT_SOURCE_DIR}/testkit/export.h
  ${PROJECT_SOURCE_DIR}/testkit/frame_assembler.h
  ${PROJECT_SOURCE_DIR}/testkit/loopback.h
  ${PROJECT_SOURCE_DIR}/testkit/recording_stream.h
  ${PROJECT_SOURCE_DIR}/testkit/registry.h
  ${PROJECT_SOURCE_DIR}/testkit/text_message.h
  COMPONENT testkit DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvell/testkit)
install(EXPORT orvellTestkitTargets NAMESPACE orvell:: DESTINATION ${ORVELL_CMAKE_DIR}
  FILE orvellTestkitTargets.cmake COMPONENT testkit)
install(EXPORT orvellTargets NAMESPACE orvell:: DESTINATION ${ORVELL_CMAKE_DIR}
  FILE orvellTargets.cmake COMPONENT serialization)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/orvellConfig.cmake.in
  ${PROJECT_BINARY_DIR}/orvellConfig.cmake INSTALL_DESTINATION ${ORVELL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvellConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvellConfig.cmake ${PROJECT_BINARY_DIR}/orvellConfigVersion.cmake
  DESTINATION ${ORVELL_CMAKE_DIR} COMPONENT serialization)

configure_file(${PROJECT_SOURCE_DIR}/cmake/orvell-serialization.pc.in
  ${PROJECT_BINARY_DIR}/orvell-serialization.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvell-serialization.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT serialization)
