# orvell_protobuf_generate: runs protoc with its C++ generator and protoc-gen-orvell for a
# target's .proto files, adds what they generate (NAME.pb.h/.pb.cc, NAME.orvell.h/.orvell.cc)
# to the target, puts the output folder on its include path and links it to
# orvell::protobuf. Part of the protobuf component's CMake package (find_package(orvell
# COMPONENTS protobuf) or find_package(orvell-protobuf)); the project's own build uses it too.
#
#   orvell_protobuf_generate(TARGET target
#                            [PROTOS file.proto...]     # default: the target's .proto sources
#                            [IMPORT_DIRS folder...]    # more folders for protoc's imports
#                            [OUT_DIR folder])          # default: the current binary folder
#
# A .proto is named to protoc relative to the first of CMAKE_CURRENT_SOURCE_DIR and the
# IMPORT_DIRS that holds it, so "api/orders.proto" generates "api/orders.orvell.h" under
# OUT_DIR, included as "api/orders.orvell.h". A service protoc-gen-orvell cannot generate
# (a streaming rpc, say) fails the build with protoc's message naming the rpc. The target
# is linked with the keyword form (target_link_libraries(target PUBLIC ...)).
function(orvell_protobuf_generate)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;OUT_DIR" "PROTOS;IMPORT_DIRS")
  if(NOT arg_TARGET OR NOT TARGET "${arg_TARGET}")
    message(FATAL_ERROR "orvell_protobuf_generate: TARGET must name a target (given: '${arg_TARGET}')")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvell_protobuf_generate: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_OUT_DIR)
    set(arg_OUT_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  if(NOT arg_PROTOS)
    get_target_property(sources ${arg_TARGET} SOURCES)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.proto$")
        list(APPEND arg_PROTOS "${source}")
      endif()
    endforeach()
  endif()
  if(NOT arg_PROTOS)
    message(FATAL_ERROR "orvell_protobuf_generate: no .proto files for target ${arg_TARGET}")
  endif()

  set(roots "${CMAKE_CURRENT_SOURCE_DIR}")
  foreach(folder IN LISTS arg_IMPORT_DIRS)
    cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    list(APPEND roots "${folder}")
  endforeach()
  set(includes)
  foreach(root IN LISTS roots)
    list(APPEND includes "-I${root}")
  endforeach()

  set(generated)
  foreach(proto IN LISTS arg_PROTOS)
    cmake_path(ABSOLUTE_PATH proto BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE absolute)
    set(relative)
    foreach(root IN LISTS roots)
      cmake_path(IS_PREFIX root "${absolute}" NORMALIZE inside)
      if(inside)
        cmake_path(RELATIVE_PATH absolute BASE_DIRECTORY "${root}" OUTPUT_VARIABLE relative)
        break()
      endif()
    endforeach()
    if(NOT relative)
      message(FATAL_ERROR "orvell_protobuf_generate: ${proto} is in none of ${roots}; add its folder to IMPORT_DIRS")
    endif()
    string(REGEX REPLACE "\\.proto$" "" stem "${relative}")
    set(outputs "${arg_OUT_DIR}/${stem}.pb.h" "${arg_OUT_DIR}/${stem}.pb.cc" "${arg_OUT_DIR}/${stem}.orvell.h"
                "${arg_OUT_DIR}/${stem}.orvell.cc")
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${arg_OUT_DIR}"
      COMMAND protobuf::protoc "--cpp_out=${arg_OUT_DIR}" "--orvell_out=${arg_OUT_DIR}"
              "--plugin=protoc-gen-orvell=$<TARGET_FILE:orvell::protoc-gen-orvell>" ${includes} "${absolute}"
      DEPENDS "${absolute}" protobuf::protoc orvell::protoc-gen-orvell
      COMMENT "protoc and protoc-gen-orvell on ${relative}"
      VERBATIM)
    list(APPEND generated ${outputs})
  endforeach()
  target_sources(${arg_TARGET} PRIVATE ${generated})
  target_include_directories(${arg_TARGET} PUBLIC "$<BUILD_INTERFACE:${arg_OUT_DIR}>")
  target_link_libraries(${arg_TARGET} PUBLIC orvell::protobuf)
endfunction()
