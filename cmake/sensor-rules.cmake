# Runs make_sensor_rules for the build and turns every driver of libfprint's list that it could
# not classify into a warning, so that no reader is left out without a word.
#
#   cmake -DTOOL=... -DHWDB=... -DVERSION=... -DOUTPUT=... -P sensor-rules.cmake
execute_process(COMMAND ${TOOL} ${HWDB} ${VERSION} ${OUTPUT}
                OUTPUT_VARIABLE report RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_sensor_rules failed (${status})")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${report}")
foreach(line IN LISTS lines)
  message(WARNING "${line}")
endforeach()
