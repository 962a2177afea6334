# The Windows SDK zips (`cpack -G ZIP` in a win32 or win64 build): the DLLs without their debug
# sections, their import libraries for MinGW and MSVC, the headers, the .def files, the licence
# and a README; the debug information goes in a second zip whose files the stripped DLLs name.
set(sdk_dir ${PROJECT_BINARY_DIR}/sdk)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(sdk_arch win64)
  set(dlltool_options)
else()
  set(sdk_arch win32)
  # The stdcall suffixes stay on the host's side, the DLL's names are plain.
  set(dlltool_options -k)
endif()

set(sdk_outputs)
foreach(target qmid qmod)
  string(TOUPPER ${target} dll)
  # The .def that the DLL was linked with (the 64-bit one without suffixes).
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.def$")
  set(def ${sources})
  set(outputs ${sdk_dir}/bin/${dll}.dll ${sdk_dir}/debug/${dll}.dll.debug ${sdk_dir}/lib/${dll}.lib
    ${sdk_dir}/lib/lib${dll}.dll.a ${sdk_dir}/lib/${dll}.def)
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${sdk_dir}/bin ${sdk_dir}/debug ${sdk_dir}/lib
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${sdk_dir}/debug/${dll}.dll.debug
    # The debug link names the file by its bare name: a debugger finds it beside the DLL.
    COMMAND ${CMAKE_COMMAND} -E chdir ${sdk_dir}/debug ${CMAKE_OBJCOPY} --strip-debug
      --strip-unneeded --add-gnu-debuglink=${dll}.dll.debug $<TARGET_FILE:${target}> ${sdk_dir}/bin/${dll}.dll
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:${target}> ${sdk_dir}/lib/lib${dll}.dll.a
    # MSVC's link reads a dlltool import library for plain C exports like these.
    COMMAND ${CMAKE_DLLTOOL} -d ${def} -D ${dll}.dll -l ${sdk_dir}/lib/${dll}.lib ${dlltool_options}
    COMMAND ${CMAKE_COMMAND} -E copy ${def} ${sdk_dir}/lib/${dll}.def
    DEPENDS ${target} ${def} VERBATIM)
  list(APPEND sdk_outputs ${outputs})
  install(FILES ${sdk_dir}/bin/${dll}.dll DESTINATION bin COMPONENT sdk)
  install(FILES ${sdk_dir}/lib/${dll}.lib ${sdk_dir}/lib/lib${dll}.dll.a ${sdk_dir}/lib/${dll}.def
    DESTINATION lib COMPONENT sdk)
  install(FILES ${sdk_dir}/debug/${dll}.dll.debug DESTINATION bin COMPONENT debug)
endforeach()
add_custom_target(windows_sdk ALL DEPENDS ${sdk_outputs})

install(FILES include/qmid.h include/qmod.h DESTINATION include COMPONENT sdk)
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT sdk)
install(FILES packaging/windows/README.txt DESTINATION . COMPONENT sdk)

set(CPACK_PACKAGE_NAME quavix)
set(CPACK_GENERATOR ZIP)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL sdk debug)
set(CPACK_ARCHIVE_SDK_FILE_NAME quavix-${PROJECT_VERSION}-${sdk_arch})
set(CPACK_ARCHIVE_DEBUG_FILE_NAME quavix-${PROJECT_VERSION}-${sdk_arch}-debug)
# Both zips unpack into the same folder, so the debug files land beside their DLLs.
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
