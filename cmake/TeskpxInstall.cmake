# Installs headers, libraries, tools and a CMake package, so that an outside project
# can find_package(TESKPX) and link TESKPX::platform (and the other components).
include(CMakePackageConfigHelpers)

get_property(_teskpx_exported GLOBAL PROPERTY TESKPX_EXPORTED_TARGETS)
set(TESKPX_COMPONENTS "")
foreach(_teskpx_target IN LISTS _teskpx_exported)
  get_target_property(_teskpx_name ${_teskpx_target} EXPORT_NAME)
  list(APPEND TESKPX_COMPONENTS ${_teskpx_name})
endforeach()
if(_teskpx_exported)
  install(EXPORT TESKPXTargets NAMESPACE TESKPX:: DESTINATION ${TESKPX_INSTALL_CMAKEDIR})
endif()
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/TESKPXConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TESKPXConfig.cmake INSTALL_DESTINATION ${TESKPX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TESKPXConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TESKPXConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/TESKPXConfigVersion.cmake DESTINATION ${TESKPX_INSTALL_CMAKEDIR})


# The scenario format and the examples, for users of the installed tools.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/scenarios.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB _teskpx_scenarios ${CMAKE_SOURCE_DIR}/scenarios/*.json)
install(FILES ${_teskpx_scenarios} DESTINATION ${TESKPX_INSTALL_DATADIR}/scenarios)
