# Every outside library the build uses. llama.cpp comes from the cache folder
# that scripts/setup fills; its location is written to a file by setup.
find_package(Threads REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(nlohmann_json REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark CONFIG REQUIRED)
find_package(CURL REQUIRED)
find_package(PkgConfig REQUIRED)
# cpp-httplib serves the tests' local HTTP servers on 127.0.0.1.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# libunwind (Debian's libunwind-dev): the stall watchdog's capture unwinds the
# interrupted main thread with the unwind tables from its signal handler.
# Only the shared library is built position-independent. It also exports the
# compiler runtime's exception functions (_Unwind_RaiseException, ...); the
# compiler's own runtime, libgcc_s, is linked ahead of it so that the program's
# exceptions keep going through the runtime they were compiled for.
pkg_check_modules(LIBUNWIND REQUIRED IMPORTED_TARGET libunwind)
add_library(quor_unwind INTERFACE)
target_link_libraries(quor_unwind INTERFACE gcc_s PkgConfig::LIBUNWIND)

set(_quor_cache "$ENV{XDG_CACHE_HOME}")
if(NOT _quor_cache)
  set(_quor_cache "$ENV{HOME}/.cache")
endif()
# The prefix is read from setup's file at every configure: setup's folder name
# changes with llama.cpp's version and build options, and a build folder must
# follow it rather than keep linking an older build (one with the AMX kernels
# crashes; see scripts/setup). A prefix set by hand (-DQUOR_LLAMA_PREFIX=DIR)
# stays until it is set empty. In a build folder configured before the prefix
# was followed, a prefix inside setup's cache folder counts as read from the file.
set(_quor_setup_prefix "")
if(EXISTS "${_quor_cache}/quor/llama-prefix")
  file(STRINGS "${_quor_cache}/quor/llama-prefix" _quor_setup_prefix LIMIT_COUNT 1)
endif()
string(FIND "${QUOR_LLAMA_PREFIX}" "${_quor_cache}/quor/llama.cpp-" _quor_in_setup_folder)
if(NOT QUOR_LLAMA_PREFIX
   OR QUOR_LLAMA_PREFIX STREQUAL "${QUOR_LLAMA_PREFIX_FROM_SETUP}"
   OR (NOT DEFINED QUOR_LLAMA_PREFIX_FROM_SETUP AND _quor_in_setup_folder EQUAL 0))
  set(QUOR_LLAMA_PREFIX "${_quor_setup_prefix}" CACHE PATH "Install prefix of llama.cpp (run scripts/setup)" FORCE)
  set(QUOR_LLAMA_PREFIX_FROM_SETUP "${_quor_setup_prefix}" CACHE INTERNAL "The prefix last read from setup's file")
endif()
set(QUOR_LLAMA_PREFIX "${QUOR_LLAMA_PREFIX}" CACHE PATH "Install prefix of llama.cpp (run scripts/setup)")
# find_package keeps the folders and the library it found in the cache; after
# a change of prefix it must look again.
if(NOT QUOR_LLAMA_PREFIX STREQUAL "${QUOR_LLAMA_PREFIX_FOUND}")
  unset(llama_DIR CACHE)
  unset(ggml_DIR CACHE)
  unset(llama_LIBRARY CACHE)
  set(QUOR_LLAMA_PREFIX_FOUND "${QUOR_LLAMA_PREFIX}" CACHE INTERNAL "The prefix llama.cpp was last found in")
endif()
list(APPEND CMAKE_PREFIX_PATH "${QUOR_LLAMA_PREFIX}")
find_package(llama CONFIG REQUIRED)
set(QUOR_LLAMA_VOCAB_DIR "${QUOR_LLAMA_PREFIX}/share/llama-vocab")
