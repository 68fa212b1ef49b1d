# Debian packages of a build: `cpack -G DEB` in the build folder (a release build is the one
# to ship) makes two, from the install rules' runtime and dev components
# (cmake/install.cmake):
#   liborvell1     every shared library (serialization, stand-ins, test kit, wire codec,
#                  AMQP carrier, and the protobuf adapter and metrics when they are built);
#                  its Depends come from dpkg-shlibdeps (Boost, oneTBB, rabbitmq-c, LMDB,
#                  protobuf, prometheus-cpp, the C++ runtime);
#   liborvell-dev  the headers, the libraries' link names, the CMake packages, the
#                  pkg-config files and orvell_wire_dump; it depends on liborvell1 of the
#                  same version and on the development packages its CMake packages and
#                  pkg-config files look for.
# Both install under /usr.
set(CPACK_PACKAGE_NAME orvell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VENDOR "orvell")
set(CPACK_PACKAGE_CONTACT "orvell maintainers <orvell-maintainers@localhost>")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)

set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Serialization layer of the orvell messaging service: shared libraries")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME liborvell1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# The package's own libraries need one another: dpkg-shlibdeps finds them in the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/interfaces;${CMAKE_BINARY_DIR}/wire;${CMAKE_BINARY_DIR}/serialization;${CMAKE_BINARY_DIR}/amqp")

set(CPACK_COMPONENT_DEV_DESCRIPTION
    "Serialization layer of the orvell messaging service: headers, CMake and pkg-config packages, wire_dump")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME liborvell-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(orvell_dev_depends
  "liborvell1 (= ${PROJECT_VERSION})"
  libboost1.81-dev libboost-log1.81-dev libboost-thread1.81-dev libboost-system1.81-dev
  libtbb-dev librabbitmq-dev liblmdb-dev pkg-config)
if(TARGET orvell_protobuf)
  list(APPEND orvell_dev_depends libprotobuf-dev protobuf-compiler)
endif()
if(TARGET orvell_metrics)
  list(APPEND orvell_dev_depends prometheus-cpp-dev)
endif()
list(JOIN orvell_dev_depends ", " CPACK_DEBIAN_DEV_PACKAGE_DEPENDS)

include(CPack)
