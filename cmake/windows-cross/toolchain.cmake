# Cross-compiles the core, slip-clean and their tests for 64-bit Windows on Linux, with
# Debian's mingw-w64 GCC in its POSIX-threads form (std::thread). The C++ library and the
# threads library are linked in, so slip-clean.exe runs on its own; here the programs run
# under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix) # GoogleTest asks for C
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# xxHash is used from its header alone: the host's copy, on a search path of its own so that
# no other Linux header comes with it.
file(COPY /usr/include/xxhash.h DESTINATION "${CMAKE_BINARY_DIR}/host-headers")
set(XXHASH_INCLUDE_DIR "${CMAKE_BINARY_DIR}/host-headers" CACHE PATH "")
# GoogleTest is built from Debian's sources (package googletest) for the target.
set(SLIP_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "")
