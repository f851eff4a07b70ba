# Installs headers, libraries, tools and a CMake package, so that an outside project
# can find_package(TESKPX) and link TESKPX::platform (and the other components).
include(CMakePackageConfigHelpers)

set(TESKPX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/TESKPX)
get_property(_teskpx_exported GLOBAL PROPERTY TESKPX_EXPORTED_TARGETS)
if(_teskpx_exported)
  install(EXPORT TESKPXTargets NAMESPACE TESKPX:: DESTINATION ${TESKPX_INSTALL_CMAKEDIR})
endif()
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/TESKPXConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TESKPXConfig.cmake INSTALL_DESTINATION ${TESKPX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TESKPXConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TESKPXConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/TESKPXConfigVersion.cmake DESTINATION ${TESKPX_INSTALL_CMAKEDIR})

