# Runs quorlin-config on one case in the cases directory and compares its output.
execute_process(COMMAND ${TOOL} ${NAME}.txt WORKING_DIRECTORY ${CASES}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
set(actual "${out}exit status: ${status}\n")
file(READ ${CASES}/${NAME}.expected expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "quorlin-config ${NAME}.txt printed:\n${actual}${err}\nexpected:\n${expected}")
endif()
