# Runs quor-sim on SCENARIO and compares its timeline with EXPECTED.
# cmake -DQUOR_SIM=... -DSCENARIO=... -DEXPECTED=... [-DPICTURES=DIR] [-DINPUT=FILE] -P compare_timeline.cmake
# PICTURES: where the run writes its pictures; INPUT: what it reads on
# standard input (with SCENARIO "-", the steps typed by hand).
set(arguments)
if(PICTURES)
  file(REMOVE_RECURSE "${PICTURES}")
  file(MAKE_DIRECTORY "${PICTURES}")
  list(APPEND arguments --pictures "${PICTURES}")
endif()
set(input)
if(INPUT)
  set(input INPUT_FILE "${INPUT}")
endif()
execute_process(COMMAND "${QUOR_SIM}" ${arguments} "${SCENARIO}" ${input}
  OUTPUT_VARIABLE actual ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "quor-sim failed (${status}) on ${SCENARIO}:\n${errors}\ntimeline so far:\n${actual}")
endif()
file(READ "${EXPECTED}" expected)
if(NOT actual STREQUAL expected)
  get_filename_component(name "${EXPECTED}" NAME_WE)
  set(actual_file "${CMAKE_CURRENT_BINARY_DIR}/${name}.actual.timeline")
  file(WRITE "${actual_file}" "${actual}")
  message(FATAL_ERROR "timeline differs from ${EXPECTED}\nactual timeline written to ${actual_file}:\n${actual}")
endif()
if(PICTURES)
  message(STATUS "pictures in ${PICTURES}")
endif()
