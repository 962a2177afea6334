# Unpacks a Windows SDK zip and its debug zip and fails unless, for the DLL NAME: the zip holds
# the DLL, its MSVC and MinGW import libraries, its .def, both headers, LICENSE.txt and
# README.txt; the DLL has no debug sections but a debug link, and the debug zip holds the file
# it names; the DLL's tables pass check_dll_tables.cmake (TABLES, with FORMAT, ORDERED and
# EXPECTED); and both import libraries define an import symbol for every expected export.
if(NOT EXISTS "${SDK_ZIP}" OR NOT EXISTS "${DEBUG_ZIP}")
  if(DEFINED ENV{QUAVIX_REQUIRE_WINDOWS})
    message(FATAL_ERROR "${SDK_ZIP} or its debug zip is missing: run cpack -G ZIP in the Windows build")
  endif()
  message("SDK zip not built: ${SDK_ZIP}")
  return()
endif()
file(REMOVE_RECURSE "${WORK}")
file(ARCHIVE_EXTRACT INPUT "${SDK_ZIP}" DESTINATION "${WORK}")
file(ARCHIVE_EXTRACT INPUT "${DEBUG_ZIP}" DESTINATION "${WORK}")

set(problems "")
foreach(file bin/${NAME}.dll bin/${NAME}.dll.debug lib/${NAME}.lib lib/lib${NAME}.dll.a
    lib/${NAME}.def include/qmid.h include/qmod.h LICENSE.txt README.txt)
  if(NOT EXISTS "${WORK}/${file}")
    list(APPEND problems "missing ${file}")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${SDK_ZIP}:\n  ${text}")
endif()

function(sections file out)
  execute_process(COMMAND ${OBJDUMP} -h "${file}" OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${listing}" PARENT_SCOPE)
endfunction()
set(dll "${WORK}/bin/${NAME}.dll")
sections("${dll}" listing)
if(listing MATCHES " \\.debug_")
  list(APPEND problems "${NAME}.dll carries debug sections")
endif()
if(NOT listing MATCHES " \\.gnu_debuglink ")
  list(APPEND problems "${NAME}.dll has no debug link")
endif()
execute_process(COMMAND ${OBJDUMP} -s -j .gnu_debuglink "${dll}" OUTPUT_VARIABLE link ERROR_QUIET)
if(NOT link MATCHES "${NAME}\\.dll\\.d")
  list(APPEND problems "the debug link does not name ${NAME}.dll.debug")
endif()
sections("${WORK}/bin/${NAME}.dll.debug" listing)
if(NOT listing MATCHES " \\.debug_info ")
  list(APPEND problems "${NAME}.dll.debug holds no debug information")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -DDLL=${dll} -DOBJDUMP=${OBJDUMP} -DFORMAT=${FORMAT}
  -DORDERED=${ORDERED} "-DEXPECTED=${EXPECTED}" -P ${TABLES}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  list(APPEND problems "the stripped DLL's tables: ${out}")
endif()

# EXPECTED arrives with its separators escaped, as check_dll_tables.cmake takes it.
string(REPLACE "\\;" ";" expected "${EXPECTED}")
foreach(library ${NAME}.lib lib${NAME}.dll.a)
  execute_process(COMMAND ${NM} "${WORK}/lib/${library}" OUTPUT_VARIABLE symbols
    ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(APPEND problems "nm ${library}: ${errors}")
    continue()
  endif()
  foreach(name IN LISTS expected)
    # __imp_Name on x86_64, __imp__Name@N for 32-bit stdcall.
    if(NOT symbols MATCHES "__imp__?${name}(@[0-9]+)?\n")
      list(APPEND problems "${library} has no import symbol for ${name}")
    endif()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${SDK_ZIP}, ${NAME}:\n  ${text}")
endif()
message(STATUS "${NAME}: stripped, debug file apart, ${FORMAT} tables and both import libraries checked")
