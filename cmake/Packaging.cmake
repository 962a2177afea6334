# What `cmake --install` puts where, the pkg-config files, the CMake package Quavix, the man pages
# and the Debian packages (`cpack -G DEB`). Nothing installed names the build tree.
# Libraries go to the multiarch folder (lib/x86_64-linux-gnu) under any prefix, not only /usr.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)")
endif()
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
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# libqmid.so.1 and so on: a host binds to the major version.
set_target_properties(${engine_libraries} PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
# Cues arrive only through a qwin window, so every QMID host links both.
target_link_libraries(qmid INTERFACE qwin)

# The modules that the engines load themselves (the synthesizer, the stand-in plug-in) are no
# host's business: they live in a private folder below the libraries, which the engines' run
# paths name. Installed files find everything relative to themselves: the engines libqwin
# beside them, the programs the libraries folder beside their own.
set(private_dir_name quavix)
set(private_libdir ${CMAKE_INSTALL_LIBDIR}/${private_dir_name})
file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(qmid PROPERTIES INSTALL_RPATH "$ORIGIN:$ORIGIN/${private_dir_name}")
set_target_properties(qmod PROPERTIES INSTALL_RPATH "$ORIGIN/${private_dir_name}")
set_target_properties(qplay qmid-dump PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")

# One Debian package per library, named after its soname; the private modules travel with the
# engine that loads them.
set(runtime_component_qmid libqmid${PROJECT_VERSION_MAJOR})
set(runtime_component_qmod libqmod${PROJECT_VERSION_MAJOR})
set(runtime_component_qwin libqwin${PROJECT_VERSION_MAJOR})
set(private_module_of_qmid qmidsynth)
set(private_module_of_qmod npmod32)
foreach(library ${engine_libraries})
  install(TARGETS ${library} EXPORT QuavixTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${runtime_component_${library}}
      NAMELINK_COMPONENT dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set(module ${private_module_of_${library}})
  if(module AND TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION ${private_libdir}
      COMPONENT ${runtime_component_${library}})
  endif()
endforeach()
install(TARGETS qplay midi-events qmid-dump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
set(tools_package quavix-tools)
install(FILES examples/twinkle.kar examples/frere-jacques.mod
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${tools_package}/examples COMPONENT tools)

# pkg-config: the prefix is the one installed to, written when installing (cpack installs to
# /usr, `cmake --install --prefix` anywhere), so the flags come out as plain paths.
foreach(pc qmid qmod qwin)
  set(pc_source ${PROJECT_SOURCE_DIR}/packaging/${pc}.pc.in)
  set(pc_output ${PROJECT_BINARY_DIR}/packaging/${pc}.pc)
  install(CODE "
    set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    set(pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${pc_source}\" \"${pc_output}\" @ONLY)" COMPONENT dev)
  install(FILES ${pc_output} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

# find_package(Quavix): the imported targets Quavix::qmid, Quavix::qmod and Quavix::qwin.
include(CMakePackageConfigHelpers)
set(cmake_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Quavix)
install(EXPORT QuavixTargets NAMESPACE Quavix:: DESTINATION ${cmake_package_dir} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/QuavixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/QuavixConfig.cmake INSTALL_DESTINATION ${cmake_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/QuavixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/QuavixConfig.cmake
  ${PROJECT_BINARY_DIR}/packaging/QuavixConfigVersion.cmake DESTINATION ${cmake_package_dir}
  COMPONENT dev)

# Compressed as Debian installs them: the man pages and the changelog.
function(quavix_gzip_files output_list)
  set(outputs)
  foreach(source ${ARGN})
    get_filename_component(name ${source} NAME)
    set(output ${PROJECT_BINARY_DIR}/packaging/gz/${name}.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging/gz
      COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${source} ${output}
      DEPENDS ${source} VERBATIM)
    list(APPEND outputs ${output})
  endforeach()
  set(${output_list} ${outputs} PARENT_SCOPE)
endfunction()
quavix_gzip_files(man_outputs ${PROJECT_SOURCE_DIR}/docs/man/qplay.1
  ${PROJECT_SOURCE_DIR}/docs/man/midi-events.1 ${PROJECT_SOURCE_DIR}/docs/man/qmid-dump.1)
quavix_gzip_files(changelog_output ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
add_custom_target(man_pages ALL DEPENDS ${man_outputs} ${changelog_output})
install(FILES ${man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)

# The changelog's newest entry is this version; a release that forgets it ships a stale one.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^quavix \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is not ${PROJECT_VERSION}")
endif()

# The licence as Debian's machine-readable copyright file: LICENSE's text, indented.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence_text)
string(REGEX REPLACE "^MIT License\n\n" "" licence_text "${licence_text}")
string(REGEX REPLACE "\n$" "" licence_text "${licence_text}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" _ "${licence_text}")
set(copyright_holders "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REGEX REPLACE "\n" "\n " licence_text "${licence_text}")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: quavix\n\n"
  "Files: *\nCopyright: ${copyright_holders}\nLicense: Expat\n ${licence_text}\n")

# The Debian packages: each component one package, its documentation folder holding the licence
# and the changelog. Descriptions: a synopsis line, then lines that fit the control file.
set(QUAVIX_PACKAGE_MAINTAINER "Quavix developers <quavix@example.org>" CACHE STRING
  "The Debian packages' Maintainer field: set the team's real address for a release")
function(quavix_deb_package component package section)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  string(JOIN "\n" description ${ARGN})
  set(CPACK_COMPONENT_${upper}_DESCRIPTION "${description}" PARENT_SCOPE)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${changelog_output}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  if(section STREQUAL libs)
    # A library in the public folder: ldconfig runs once, through the trigger.
    set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/packaging/debian/triggers PARENT_SCOPE)
  endif()
endfunction()
quavix_deb_package(${runtime_component_qmid} ${runtime_component_qmid} libs
  "MIDI karaoke playback engine for media players (QMID)"
  "QMID plays Standard MIDI Files inside a media player's process, with tempo"
  "and key changes, seeks, an activity meter and karaoke lyric cues, through"
  "an embedded synthesizer.")
quavix_deb_package(${runtime_component_qmod} ${runtime_component_qmod} libs
  "tracker module playback engine for media players (QMOD)"
  "QMOD plays tracker modules inside a media player's process by driving a"
  "tracker plug-in that it loads at run time. A stand-in plug-in is included.")
quavix_deb_package(${runtime_component_qwin} ${runtime_component_qwin} libs
  "message windows for the Quavix playback engines"
  "The engines post their karaoke cues and download outcomes to the host's"
  "windows through this library.")
quavix_deb_package(dev libquavix-dev libdevel
  "development files for the Quavix playback engines"
  "Headers, pkg-config files and the CMake package Quavix for building media"
  "players against the QMID and QMOD engines.")
quavix_deb_package(tools ${tools_package} sound
  "terminal player and tools for the Quavix playback engines"
  "The terminal player qplay (karaoke songs and tracker modules), midi-events"
  "and qmid-dump, with their manual pages and two demo songs.")
string(TOUPPER "${runtime_component_qmid};${runtime_component_qmod};${runtime_component_qwin}"
  runtime_upper)
list(GET runtime_upper 0 qmid_upper)
set(CPACK_COMPONENT_${qmid_upper}_DEPENDS ${runtime_component_qwin})
set(CPACK_COMPONENT_DEV_DEPENDS ${runtime_component_qmid} ${runtime_component_qmod}
  ${runtime_component_qwin})
set(CPACK_COMPONENT_TOOLS_DEPENDS ${runtime_component_qmid} ${runtime_component_qmod})
# The synthesizer needs a General MIDI SoundFont besides its libraries.
set(CPACK_DEBIAN_${qmid_upper}_PACKAGE_DEPENDS "timgm6mb-soundfont | sf2-soundfont-gm")

set(CPACK_PACKAGE_NAME quavix)
set(CPACK_PACKAGE_VENDOR "Quavix")
set(CPACK_PACKAGE_CONTACT "${QUAVIX_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_COMPONENTS_ALL ${runtime_component_qmid} ${runtime_component_qmod}
  ${runtime_component_qwin} dev tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The sibling packages' libraries, for dpkg-shlibdeps to resolve; the dependencies on them come
# from the component dependencies above, with exact versions.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS)
foreach(library ${engine_libraries})
  get_target_property(dir ${library} BINARY_DIR)
  list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${dir})
endforeach()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# CPack writes postinst and postrm scripts that call ldconfig; the trigger does that job.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebDropLdconfigScripts.cmake)
include(CPack)
