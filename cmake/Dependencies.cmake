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
if(NOT QUOR_LLAMA_PREFIX AND EXISTS "${_quor_cache}/quor/llama-prefix")
  file(STRINGS "${_quor_cache}/quor/llama-prefix" QUOR_LLAMA_PREFIX LIMIT_COUNT 1)
endif()
set(QUOR_LLAMA_PREFIX "${QUOR_LLAMA_PREFIX}" CACHE PATH "Install prefix of llama.cpp (run scripts/setup)")
list(APPEND CMAKE_PREFIX_PATH "${QUOR_LLAMA_PREFIX}")
find_package(llama CONFIG REQUIRED)
set(QUOR_LLAMA_VOCAB_DIR "${QUOR_LLAMA_PREFIX}/share/llama-vocab")
