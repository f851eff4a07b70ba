# Cross-compiles for 64-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
# The sources then see the real Windows headers, not the simulated layer's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESKPX_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "Target triple of the MinGW-w64 tools")
# The posix thread model, so that std::thread and std::mutex exist for the tests.
set(CMAKE_C_COMPILER ${TESKPX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESKPX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TESKPX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TESKPX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
