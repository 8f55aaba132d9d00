# Builds a library whose one source calls what nothing defines: the build must fail, and its closure check must name
# the call.
execute_process(COMMAND ${TOOL} unresolved.bc unresolved.cpp ${INCLUDE} ${SOURCE} RESULT_VARIABLE result
                OUTPUT_VARIABLE report ERROR_VARIABLE errors)
if(result EQUAL 0)
  message(FATAL_ERROR "The library was built:\n${report}")
endif()
if(NOT report MATCHES "unknown: function _Z7missingf")
  message(FATAL_ERROR "The build failed without naming the unresolved call:\n${report}${errors}")
endif()
