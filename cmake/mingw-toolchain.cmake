# Cross-build for 64-bit Windows with mingw-w64 (posix threads); tests run through wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# The libraries cmake/build-windows-deps.sh built for this checkout, found by their cache key rather than through a
# link that any checkout's setup repoints. Asked once per configure run (the environment carries the answer into
# CMake's test projects, which read this file again).
if("$ENV{VEXTO_DEPS_PREFIX_FOUND}" STREQUAL "")
  execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/build-windows-deps.sh" --print-prefix
                  OUTPUT_VARIABLE vexto_deps_prefix OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE vexto_deps_status)
  if(NOT vexto_deps_status EQUAL 0)
    message(FATAL_ERROR "cannot name the Windows-side libraries' folder (run scripts/setup)")
  endif()
  set(ENV{VEXTO_DEPS_PREFIX_FOUND} "${vexto_deps_prefix}")
endif()
set(VEXTO_DEPS_PREFIX "$ENV{VEXTO_DEPS_PREFIX_FOUND}" CACHE PATH "mingw prefix holding libzip and curl" FORCE)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${VEXTO_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
include(${CMAKE_CURRENT_LIST_DIR}/wine-paths.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VEXTO_WINE})
set(ZLIB_USE_STATIC_LIBS ON)
