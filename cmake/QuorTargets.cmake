# quor_library(target folder DEPS ...): a static library of every .cpp in src/<folder>
# and its subfolders
# (an interface library while the folder has none yet). Libraries depend
# downward only, with no cycle.
function(quor_library target folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp")
  if(_srcs)
    add_library(${target} STATIC ${_srcs})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# quor_tests(folder [LOCK name] DEPS ...): one GoogleTest program of every *_test.cpp in
# tests/<folder>, its tests labelled with the program's name (test_<folder with _ for />) so that a
# run can pick whole programs; with LOCK, its tests never run at the same time as others holding
# that lock.
function(quor_tests folder)
  cmake_parse_arguments(ARG "" "LOCK" "DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${folder}/*_test.cpp")
  if(NOT _srcs)
    return()
  endif()
  string(REPLACE "/" "_" _name "${folder}")
  set(_target "test_${_name}")
  add_executable(${_target} ${_srcs})
  target_include_directories(${_target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${_target} PRIVATE quor_test_support ${ARG_DEPS})
  target_compile_definitions(${_target} PRIVATE
    QUOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUOR_LLAMA_VOCAB_DIR="${QUOR_LLAMA_VOCAB_DIR}")
  set(_properties TIMEOUT 300 LABELS ${_target})
  if(ARG_LOCK)
    list(APPEND _properties RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${_target} DISCOVERY_TIMEOUT 60 PROPERTIES ${_properties})
endfunction()
