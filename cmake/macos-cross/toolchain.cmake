# Cross-compiles the core, slip-clean and their tests for macOS on Linux, with Zig's clang and
# libc++ (its bundled macOS headers and libSystem stubs; no Apple SDK is needed). The builds
# link; they can't run here. SLIP_MACOS_TARGET is aarch64-macos or x86_64-macos.
set(CMAKE_SYSTEM_NAME Darwin)
if(NOT SLIP_MACOS_TARGET)
  set(SLIP_MACOS_TARGET "$ENV{SLIP_MACOS_TARGET}")
endif()
set(ENV{SLIP_MACOS_TARGET} "${SLIP_MACOS_TARGET}") # for the compiler checks' own runs
if(SLIP_MACOS_TARGET MATCHES "^aarch64")
  set(CMAKE_SYSTEM_PROCESSOR arm64)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
endif()
set(CMAKE_CXX_COMPILER "${CMAKE_CURRENT_LIST_DIR}/${SLIP_MACOS_TARGET}-c++")
set(CMAKE_C_COMPILER "${CMAKE_CURRENT_LIST_DIR}/${SLIP_MACOS_TARGET}-cc") # GoogleTest asks for C
# Nothing is installed from a cross-build, so no install names are rewritten.
set(CMAKE_INSTALL_NAME_TOOL /bin/true CACHE FILEPATH "")
set(CMAKE_AR "${CMAKE_CURRENT_LIST_DIR}/ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${CMAKE_CURRENT_LIST_DIR}/ranlib" CACHE FILEPATH "")
# Nothing of Linux's: headers and libraries come from Zig, or from the build itself.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")
set(CMAKE_FIND_ROOT_PATH "${CMAKE_BINARY_DIR}/no-system-root")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# xxHash is used from its header alone: the host's copy, on a search path of its own so that
# no other Linux header comes with it.
file(COPY /usr/include/xxhash.h DESTINATION "${CMAKE_BINARY_DIR}/host-headers")
set(XXHASH_INCLUDE_DIR "${CMAKE_BINARY_DIR}/host-headers" CACHE PATH "")
# GoogleTest is built from Debian's sources (package googletest) for the target.
set(SLIP_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "")
