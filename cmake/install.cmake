# Install rules. Seven components, each installable alone and usable from its own prefix:
#
#   standins       liborvell_standins and the interfaces/ headers; CMake package
#                  orvell-standins (target orvell::standins), pkg-config orvell-standins.
#                  A deployment installs the real carrier, exchange, log and JSON libraries
#                  in its place.
#   serialization  liborvell_serialization and the public json/, threadutil/ and
#                  serialization/ headers; CMake package orvell (target
#                  orvell::serialization, finds orvell-standins itself), pkg-config
#                  orvell-serialization (requires orvell-standins).
#   testkit        liborvell_testkit and the testkit/ headers: carrier doubles and a text
#                  message for users' own tests; CMake package orvell-testkit (target
#                  orvell::testkit, finds orvell itself), pkg-config orvell-testkit.
#   wire           liborvell_wire and the wire/ headers: the byte form of one wire message;
#                  CMake package orvell-wire (target orvell::wire, finds orvell-standins
#                  itself), pkg-config orvell-wire.
#   amqp           liborvell_amqp and the amqp/ headers: the carrier stream over an AMQP
#                  broker; CMake package orvell-amqp (target orvell::amqp, finds
#                  orvell-standins itself), pkg-config orvell-amqp.
#   protobuf       liborvell_protobuf and the protobuf/ headers: generated protobuf types as
#                  messages, their serializer, the rpc machinery of generated services;
#                  bin/protoc-gen-orvell, the protoc plugin that generates them; CMake
#                  package orvell-protobuf (targets orvell::protobuf and
#                  orvell::protoc-gen-orvell, the function orvell_protobuf_generate; finds
#                  orvell and protobuf itself; also found as find_package(orvell COMPONENTS
#                  protobuf)), pkg-config orvell-protobuf. Only when the adapter is built
#                  (protobuf found).
#   metrics        liborvell_metrics and the metrics/ headers: Prometheus metrics of the
#                  layer and the carrier on prometheus-cpp; CMake package orvell-metrics
#                  (target orvell::metrics, finds orvell, orvell-amqp and prometheus-cpp
#                  itself), pkg-config orvell-metrics. Only when it is built
#                  (prometheus-cpp found).
#
# Two more components make the Debian packages (cmake/packaging.cmake): runtime (the
# shared libraries) and dev (every other file of the components above, and the wire_dump
# tool).
#
# Only the headers listed here are installed; each unit's detail/ folder stays private.
include(CMakePackageConfigHelpers)

set(ORVELL_STANDINS_HEADERS
  interfaces/standins_export.h
  interfaces/carrier/frames.h
  interfaces/carrier/message.h
  interfaces/carrier/message_stream.h
  interfaces/carrier/root_frame.h
  interfaces/carrier/transport_exception.h
  interfaces/common/fast_logger.h
  interfaces/common/registry.h
  interfaces/common/serialization_context.h
  interfaces/common/serializer_base.h
  interfaces/common/session_type.h
  interfaces/diag/fatal.h
  interfaces/exchange/address.h
  interfaces/exchange/envelope.h
  interfaces/exchange/exchange_api.h
  interfaces/exchange/id_type.h
  interfaces/exchange/message.h
  interfaces/exchange/routing.h
  interfaces/json/json_support.h
  interfaces/log/diagnostic_logger.h)
set(ORVELL_SERIALIZATION_HEADERS
  json/export.h
  json/parse_result.h
  json/parser.h
  json/parser_exception.h
  json/typed_array.h
  json/value.h
  threadutil/concurrent_map.h
  threadutil/concurrent_tbb_hash_map.h
  threadutil/export.h
  threadutil/id_provider.h
  serialization/export.h
  serialization/id_text.h
  serialization/message_frames.h
  serialization/observers.h
  serialization/payload_serializer.h
  serialization/report_categories.h
  serialization/request_deadlines.h
  serialization/routing_serializer.h
  serialization/serialization_stream.h
  serialization/serializer_api.h)
set(ORVELL_TESTKIT_HEADERS
  testkit/carrier.h
  testkit/categories.h
  testkit/export.h
  testkit/forwarding_stream.h
  testkit/frame_assembler.h
  testkit/loopback.h
  testkit/recording_stream.h
  testkit/registry_helpers.h
  testkit/text_message.h)
set(ORVELL_WIRE_HEADERS
  wire/export.h
  wire/frame_text.h
  wire/wire_categories.h
  wire/wire_codec.h)
set(ORVELL_AMQP_HEADERS
  amqp/export.h
  amqp/amqp_categories.h
  amqp/amqp_message_stream.h
  amqp/amqp_options.h
  amqp/amqp_tls_options.h
  amqp/amqp_url.h
  amqp/carrier_observer.h)
set(ORVELL_METRICS_HEADERS
  metrics/export.h
  metrics/metrics.h)
set(ORVELL_PROTOBUF_HEADERS
  protobuf/export.h
  protobuf/protobuf_message.h
  protobuf/protobuf_serializer.h
  protobuf/rpc_channel.h
  protobuf/rpc_error.h
  protobuf/rpc_server.h)

# Installs each listed header (relative to the source tree) under include/orvell, in its folder.
function(orvell_install_headers component)
  foreach(header IN LISTS ARGN)
    cmake_path(GET header PARENT_PATH folder)
    install(FILES ${PROJECT_SOURCE_DIR}/${header} COMPONENT ${component}
      DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvell/${folder})
  endforeach()
endfunction()
# Generated in the build tree from the project version, so it is not in the lists above.
install(FILES ${ORVELL_VERSION_HEADER} COMPONENT serialization
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvell/serialization)

# One component: its library, headers, CMake package (config, version, targets) and
# pkg-config file. The package's config file is cmake/<package>Config.cmake.in, the
# pkg-config file cmake/<pcname>.pc.in.
function(orvell_install_component component target package pcname)
  set(cmakeDir ${CMAKE_INSTALL_LIBDIR}/cmake/${package})
  install(TARGETS ${target} EXPORT ${package}Targets COMPONENT ${component}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvell)
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
  set_property(GLOBAL APPEND PROPERTY ORVELL_LIBRARY_COMPONENTS ${component})
  orvell_install_headers(${component} ${ARGN})
  install(EXPORT ${package}Targets NAMESPACE orvell:: DESTINATION ${cmakeDir}
    FILE ${package}Targets.cmake COMPONENT ${component})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/${package}Config.cmake.in
    ${PROJECT_BINARY_DIR}/${package}Config.cmake INSTALL_DESTINATION ${cmakeDir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/${package}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/${package}Config.cmake
    ${PROJECT_BINARY_DIR}/${package}ConfigVersion.cmake
    DESTINATION ${cmakeDir} COMPONENT ${component})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pcname}.pc.in ${PROJECT_BINARY_DIR}/${pcname}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pcname}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${component})
endfunction()

orvell_install_component(standins orvell_standins orvell-standins orvell-standins
  ${ORVELL_STANDINS_HEADERS})
orvell_install_component(serialization orvell_serialization orvell orvell-serialization
  ${ORVELL_SERIALIZATION_HEADERS})
orvell_install_component(testkit orvell_testkit orvell-testkit orvell-testkit
  ${ORVELL_TESTKIT_HEADERS})
orvell_install_component(wire orvell_wire orvell-wire orvell-wire ${ORVELL_WIRE_HEADERS})
if(TARGET orvell_amqp)
  orvell_install_component(amqp orvell_amqp orvell-amqp orvell-amqp ${ORVELL_AMQP_HEADERS})
endif()
if(TARGET orvell_protobuf)
  # The plugin joins the package's targets before they are exported.
  install(TARGETS protoc-gen-orvell EXPORT orvell-protobufTargets COMPONENT protobuf
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  orvell_install_component(protobuf orvell_protobuf orvell-protobuf orvell-protobuf ${ORVELL_PROTOBUF_HEADERS})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/orvell-protobufGenerate.cmake COMPONENT protobuf
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvell-protobuf)
endif()
if(TARGET orvell_metrics)
  orvell_install_component(metrics orvell_metrics orvell-metrics orvell-metrics ${ORVELL_METRICS_HEADERS})
endif()

# The development package's component: the wire codec's tool, and every file of the
# library components but the shared libraries themselves (the runtime package's; their
# link names stay). Runs only when the dev component alone is installed.
if(TARGET orvell_wire_dump)
  set_target_properties(orvell_wire_dump PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS orvell_wire_dump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT dev)
endif()
get_property(orvell_library_components GLOBAL PROPERTY ORVELL_LIBRARY_COMPONENTS)
install(CODE "
  if(CMAKE_INSTALL_COMPONENT STREQUAL \"dev\")
    foreach(orvell_component IN ITEMS ${orvell_library_components})
      set(CMAKE_INSTALL_COMPONENT \${orvell_component})
      include(\"${PROJECT_BINARY_DIR}/cmake_install.cmake\")
    endforeach()
    set(CMAKE_INSTALL_COMPONENT dev)
    file(GLOB orvell_shared_libraries
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/liborvell_*.so.*\")
    file(REMOVE \${orvell_shared_libraries})
  endif()" COMPONENT dev)

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
