# The ANSI and the UTF-16 sample load without a message and print the same tree.
foreach(file quorlin.txt quorlin-utf16.txt)
  execute_process(COMMAND ${TOOL} --messages-only ${file} WORKING_DIRECTORY ${EXAMPLES}
    OUTPUT_VARIABLE messages RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT messages STREQUAL "")
    message(FATAL_ERROR "${file}: exit status ${status}, messages:\n${messages}")
  endif()
  execute_process(COMMAND ${TOOL} ${file} WORKING_DIRECTORY ${EXAMPLES} OUTPUT_VARIABLE printed)
  string(REGEX REPLACE "^Configuration: [^\n]*\n" "" printed "${printed}")
  set(printed_${file} "${printed}")
endforeach()
if(NOT printed_quorlin.txt STREQUAL printed_quorlin-utf16.txt)
  message(FATAL_ERROR "The two samples print different configurations:\n${printed_quorlin.txt}\n"
    "--- UTF-16:\n${printed_quorlin-utf16.txt}")
endif()
