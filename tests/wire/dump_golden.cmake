# Runs orvell_wire_dump on BODY and compares what it prints with EXPECTED, byte for byte.
# Also checks that a body that does not decode exits 1 with its category on stderr.
execute_process(COMMAND ${TOOL} ${BODY} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "orvell_wire_dump ${BODY} exited with ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "orvell_wire_dump printed ${OUTPUT}, which differs from ${EXPECTED}")
endif()

execute_process(COMMAND ${TOOL} ${EXPECTED} RESULT_VARIABLE status ERROR_VARIABLE error OUTPUT_QUIET)
if(NOT status EQUAL 1 OR NOT error MATCHES "^WireDecode: bad magic: ")
  message(FATAL_ERROR "orvell_wire_dump on a text file: exit ${status}, stderr \"${error}\"")
endif()
