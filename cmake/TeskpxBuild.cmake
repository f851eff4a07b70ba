# Shared build settings: strict warnings for our own targets and sanitizer flags.

function(teskpx_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-unused-parameter)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports false -Wrestrict positives on std::string at -O2 and above.
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

if(TESKPX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TESKPX_FUZZ needs Clang (libFuzzer): CC=clang CXX=clang++")
  endif()
  if(TESKPX_SANITIZE STREQUAL "")
    set(TESKPX_SANITIZE address)
  elseif(NOT TESKPX_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "TESKPX_FUZZ runs under the address sanitizer")
  endif()
  # Coverage for the fuzzer in every library; the fuzzer's main only in the fuzz targets.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(TESKPX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TESKPX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TESKPX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TESKPX_SANITIZE must be empty, address or thread")
endif()

# Adds a GoogleTest executable built from every .cpp of the calling folder.
# NO_MAIN: the suite brings its own main instead of tests/support/main.cpp.
# LABELS tsan puts the suite into the ThreadSanitizer run of CI.
# Tests that cannot run on this machine exit with 77, which CTest reports as skipped.
function(teskpx_test_suite name)
  cmake_parse_arguments(ARG "NO_MAIN" "" "LIBS;SOURCES;LABELS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  teskpx_strict(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} teskpx_test_support GTest::gtest GTest::gmock pthread)
  if(NOT ARG_NO_MAIN)
    # Our main: a fresh simulated machine per test process, and child commands
    # (tests/support/child_process.h).
    target_link_libraries(${name} PRIVATE teskpx_test_main)
  endif()
  if("tsan" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY TESKPX_TSAN_SUITES ${name})
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS "${ARG_LABELS}")
endfunction()

# Registers a target for installation and export under TESKPX::<alias>. Installed
# programs find the libraries through a run path relative to themselves, so that an
# installed copy runs wherever it is moved, with no LD_LIBRARY_PATH.
function(teskpx_install_target target alias)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${alias})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${TESKPX_BIN_TO_LIB}")
  elseif(type STREQUAL "SHARED_LIBRARY")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  install(TARGETS ${target} EXPORT TESKPXTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${TESKPX_INSTALL_INCLUDEDIR})
  set_property(GLOBAL APPEND PROPERTY TESKPX_EXPORTED_TARGETS ${target})
endfunction()
