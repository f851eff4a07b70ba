# Where things are installed, and how programs and libraries find their data from where
# they are: every destination comes from GNUInstallDirs, and the paths compiled into the
# code are relative ones, so the build tree and an installed or moved copy work alike
# and no path of the build machine is built in.
set(TESKPX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/teskpx)
set(TESKPX_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/teskpx)
set(TESKPX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/TESKPX)

# From the folder of the programs and of the libraries to the data folder and the libraries.
file(RELATIVE_PATH TESKPX_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH TESKPX_BIN_TO_DATA ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/teskpx)
file(RELATIVE_PATH TESKPX_LIB_TO_DATA ${CMAKE_INSTALL_FULL_LIBDIR} ${CMAKE_INSTALL_FULL_DATADIR}/teskpx)
file(RELATIVE_PATH TESKPX_BIN_TO_DOC ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DOCDIR})
if(TESKPX_BIN_TO_LIB STREQUAL "")
  set(TESKPX_BIN_TO_LIB ".")
endif()

# The build tree mirrors the installed data beside its bin folder, so the built programs
# and the tests find it the way an installed program does.
set(TESKPX_BUILD_DATADIR ${CMAKE_BINARY_DIR}/bin/${TESKPX_BIN_TO_DATA})
set(TESKPX_BUILD_DOCDIR ${CMAKE_BINARY_DIR}/bin/${TESKPX_BIN_TO_DOC})

# Copies a data file into the build tree's data folder (kept up to date) and installs it.
#   teskpx_data_file(SOURCE_FILE SUBFOLDER [FOR TARGET])  SUBFOLDER of share/teskpx, e.g.
#   "models"; TARGET (a library that reads the file) is built after the copy, so every
#   program linked with it finds the file even when only that program is built.
function(teskpx_data_file source subfolder)
  cmake_parse_arguments(ARG "" "FOR" "" ${ARGN})
  get_filename_component(name ${source} NAME)
  set(copy ${TESKPX_BUILD_DATADIR}/${subfolder}/${name})
  add_custom_command(OUTPUT ${copy} COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${copy}
    DEPENDS ${source} VERBATIM)
  string(MAKE_C_IDENTIFIER "${subfolder}_${name}" id)
  add_custom_target(teskpx_data_${id} ALL DEPENDS ${copy})
  if(ARG_FOR)
    add_dependencies(${ARG_FOR} teskpx_data_${id})
  endif()
  install(FILES ${source} DESTINATION ${TESKPX_INSTALL_DATADIR}/${subfolder})
endfunction()

# Source and build folders appear in file names (__FILE__ of assertion lines) and in the
# debug information as relative names: the built files hold no path of this machine.
# (A debugger run from the source folder finds the sources as usual.)
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/)
