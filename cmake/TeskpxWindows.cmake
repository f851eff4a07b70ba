# The Windows build (MinGW-w64 toolchain): the module's own sources against the real
# Windows headers and system libraries, the small Windows host that loads TESKPX.dll,
# and the platform conformance tests that speak only Win32. Nothing of the simulated
# machine (platform/, host/, driver/, tools/) is built here.

# What the simulated layer's library stands for: the system's import libraries.
add_library(teskpx_platform INTERFACE)
target_link_libraries(teskpx_platform INTERFACE setupapi cfgmgr32 shell32 user32 advapi32 kernel32)
# Windows XP-era names are not enough for the calls the module makes.
target_compile_definitions(teskpx_platform INTERFACE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00 WINVER=0x0A00)

foreach(dir trace include common pointix)
  add_subdirectory(${dir})
endforeach()

# The DLL carries its C and C++ runtimes, so that it imports only system DLLs.
set_target_properties(TESKPX PROPERTIES PREFIX "" OUTPUT_NAME TESKPX)
target_link_options(TESKPX PRIVATE -static -static-libgcc -static-libstdc++)

if(TESKPX_BUILD_TESTS)
  enable_testing()
  # GoogleTest from Debian's source package, built for the target.
  set(TESKPX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TESKPX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_subdirectory(tests/windows)
endif()
