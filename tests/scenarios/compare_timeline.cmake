# Runs quor-sim on SCENARIO and compares its timeline with EXPECTED.
# cmake -DQUOR_SIM=... -DSCENARIO=... -DEXPECTED=... -P compare_timeline.cmake
execute_process(COMMAND "${QUOR_SIM}" "${SCENARIO}"
  OUTPUT_VARIABLE actual ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "quor-sim failed (${status}) on ${SCENARIO}:\n${errors}")
endif()
file(READ "${EXPECTED}" expected)
if(NOT actual STREQUAL expected)
  get_filename_component(name "${SCENARIO}" NAME_WE)
  set(actual_file "${CMAKE_CURRENT_BINARY_DIR}/${name}.actual.timeline")
  file(WRITE "${actual_file}" "${actual}")
  message(FATAL_ERROR "timeline differs from ${EXPECTED}\nactual timeline written to ${actual_file}:\n${actual}")
endif()
