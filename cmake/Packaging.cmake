# What `cmake --install` puts where, the pkg-config files, the CMake package Quavix, the man pages
# and the Debian package (`cpack -G DEB`). Nothing installed names the build tree.
include(GNUInstallDirs)

# The three headers version together; a header left behind would describe the wrong library.
foreach(header qmod qwin)
  string(TOUPPER ${header} macro)
  file(STRINGS ${PROJECT_SOURCE_DIR}/include/${header}.h line REGEX "^#define ${macro}_VERSION_STRING ")
  if(NOT line MATCHES "\"${PROJECT_VERSION}\"")
    message(FATAL_ERROR "include/${header}.h: ${macro}_VERSION_STRING is not \"${PROJECT_VERSION}\" as in qmid.h")
  endif()
endforeach()

set(engine_libraries qmid qmod qwin)
install(FILES include/qmid.h include/qmod.h include/qwin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(WIN32)
  # The DLLs and the import libraries; sonames, run paths and the packages below are POSIX's.
  foreach(library ${engine_libraries})
    if(NOT TARGET ${library})
      list(REMOVE_ITEM engine_libraries ${library})
    endif()
  endforeach()
  install(TARGETS ${engine_libraries} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  return()
endif()

# libqmid.so.1 and so on: a host binds to the major version.
set_target_properties(${engine_libraries} PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
# Cues arrive only through a qwin window, so every QMID host links both.
target_link_libraries(qmid INTERFACE qwin)

# Installed files find their libraries relative to themselves: the engines find libqwin beside
# them, the programs the libraries folder beside their own.
file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(qmid PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(qplay qmid-dump PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")

install(TARGETS ${engine_libraries} EXPORT QuavixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Loaded at run time from beside libqmid.so and libqmod.so by these plain names: no version.
foreach(runtime qmidsynth npmod32)
  if(TARGET ${runtime})
    install(TARGETS ${runtime} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()
install(TARGETS qplay midi-events qmid-dump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES examples/twinkle.kar examples/frere-jacques.mod
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quavix/examples)

# pkg-config: the prefix is found from the .pc file's own folder, so a moved tree still works.
file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
set(pc_prefix "\${pcfiledir}/${pc_to_prefix}")
foreach(pc qmid qmod qwin)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${pc}.pc.in ${PROJECT_BINARY_DIR}/packaging/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# find_package(Quavix): the imported targets Quavix::qmid, Quavix::qmod and Quavix::qwin.
include(CMakePackageConfigHelpers)
set(cmake_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Quavix)
install(EXPORT QuavixTargets NAMESPACE Quavix:: DESTINATION ${cmake_package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/QuavixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/QuavixConfig.cmake INSTALL_DESTINATION ${cmake_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/QuavixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/QuavixConfig.cmake
  ${PROJECT_BINARY_DIR}/packaging/QuavixConfigVersion.cmake DESTINATION ${cmake_package_dir})

# Man pages, compressed as Debian installs them.
set(man_pages qplay.1 midi-events.1 qmid-dump.1)
set(man_outputs)
foreach(page ${man_pages})
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page})
  set(output ${PROJECT_BINARY_DIR}/packaging/man/${page}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging/man
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${source} ${output}
    DEPENDS ${source} VERBATIM)
  list(APPEND man_outputs ${output})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_outputs})
install(FILES ${man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package: the libraries' own dependencies come from dpkg-shlibdeps; the synthesizer
# needs a General MIDI SoundFont besides.
set(CPACK_PACKAGE_NAME quavix)
set(CPACK_PACKAGE_VENDOR "Quavix")
set(CPACK_PACKAGE_CONTACT "Quavix developers <quavix@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MIDI karaoke and tracker module playback engines for media players")
# One paragraph in lines that fit the control file.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Two playback engines that a media player loads into its own process: QMID plays"
  "Standard MIDI Files with karaoke lyric cues through an embedded synthesizer, QMOD"
  "plays tracker modules through a tracker plug-in (a stand-in plug-in is included)."
  "With their headers, pkg-config and CMake packages, the terminal player qplay and"
  "the tools midi-events and qmid-dump.")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "timgm6mb-soundfont | sf2-soundfont-gm")
include(CPack)
