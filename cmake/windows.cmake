# Windows: the program links the platform's winbio.dll and kernel32, and carries its manifest and
# version resource.

# What links this carries the C and C++ runtimes inside, so that it needs only system DLLs beside
# it: the program, the stand-in DLL, the tests' helper.
add_library(ridgescan_static_runtime INTERFACE)
if(MINGW)
  target_link_options(ridgescan_static_runtime INTERFACE -static -static-libgcc -static-libstdc++)
endif()
target_link_libraries(ridgescan PRIVATE ridgescan_static_runtime)

set(RIDGESCAN_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(RIDGESCAN_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(RIDGESCAN_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/ridgescan.manifest")
configure_file(app/ridgescan.manifest ${RIDGESCAN_MANIFEST} @ONLY)
configure_file(app/ridgescan.rc.in ${CMAKE_CURRENT_BINARY_DIR}/ridgescan.rc @ONLY)
enable_language(RC)
target_sources(ridgescan PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/ridgescan.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/ridgescan.rc PROPERTIES
  OBJECT_DEPENDS ${RIDGESCAN_MANIFEST})

if(MSVC)
  # The SDK's import library; the manifest comes from the resource file alone.
  target_link_libraries(ridgescan PRIVATE winbio.lib)
  target_link_options(ridgescan PRIVATE /MANIFEST:NO)
else()
  # MinGW has no import library for winbio.dll: make one from our own .def.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(winbio_def ${PROJECT_SOURCE_DIR}/cmake/winbio/winbio-import-i686.def)
  else()
    set(winbio_def ${PROJECT_SOURCE_DIR}/cmake/winbio/winbio-import-export-x86_64.def)
  endif()
  find_program(RIDGESCAN_DLLTOOL NAMES ${CMAKE_DLLTOOL} dlltool REQUIRED)
  set(winbio_import ${CMAKE_CURRENT_BINARY_DIR}/libwinbio_import.a)
  add_custom_command(OUTPUT ${winbio_import}
    COMMAND ${RIDGESCAN_DLLTOOL} -k -d ${winbio_def} -l ${winbio_import}
    DEPENDS ${winbio_def}
    COMMENT "Import library for winbio.dll")
  add_custom_target(winbio_import DEPENDS ${winbio_import})
  add_library(winbio_dll STATIC IMPORTED)
  set_target_properties(winbio_dll PROPERTIES IMPORTED_LOCATION ${winbio_import})
  add_dependencies(ridgescan winbio_import)
  target_link_libraries(ridgescan PRIVATE winbio_dll)
  # Stripped in a release.
  target_link_options(ridgescan PRIVATE $<$<CONFIG:Release>:-s>)
endif()

# Where no real biometric service can be reached (Wine), our stand-in winbio.dll goes next to
# the program.
option(RIDGESCAN_WINBIO_STANDIN "Build the stand-in winbio.dll next to the program" OFF)
if(RIDGESCAN_WINBIO_STANDIN)
  add_subdirectory(platform)
  set_target_properties(winbio PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  # The Windows tests' helper, run under Wine beside the program.
  add_subdirectory(tests/windows)
endif()
