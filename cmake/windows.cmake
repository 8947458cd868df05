# Windows: the program reaches the platform's winbio.dll and kernel32, and carries its manifest
# and version resource.

# What links this carries the C and C++ runtimes inside, so that it needs only system DLLs beside
# it: the program, the stand-in DLL, the tests' helper.
add_library(ridgescan_static_runtime INTERFACE)
if(MINGW)
  target_link_options(ridgescan_static_runtime INTERFACE -static -static-libgcc -static-libstdc++)
endif()

set(RIDGESCAN_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(RIDGESCAN_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(RIDGESCAN_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/ridgescan.manifest")
set(RIDGESCAN_RC "${CMAKE_CURRENT_BINARY_DIR}/ridgescan.rc")
configure_file(app/ridgescan.manifest ${RIDGESCAN_MANIFEST} @ONLY)
configure_file(app/ridgescan.rc.in ${RIDGESCAN_RC} @ONLY)
enable_language(RC)

# What makes a target the Windows program: its resources, the loading of winbio.dll and the
# linker's flags. The program itself, and a test build of it that answers as an older Windows
# does (tests/windows).
function(ridgescan_windows_program target)
  # user32: the console window is brought to the front before each capture.
  target_link_libraries(${target} PRIVATE ridgescan_static_runtime user32)
  target_sources(${target} PRIVATE ${RIDGESCAN_RC})
  # Source file properties hold in the folder that sets them.
  set_source_files_properties(${RIDGESCAN_RC} PROPERTIES OBJECT_DEPENDS ${RIDGESCAN_MANIFEST})
  # winbio.dll is loaded from the system folder by the program itself, never imported: see
  # app/winbio_windows.cpp.
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/app/winbio_windows.cpp)
  if(MSVC)
    # The manifest comes from the resource file alone.
    target_link_options(${target} PRIVATE /MANIFEST:NO)
  else()
    # What MSVC's linker gives a console program by default: address space layout
    # randomization, no execution of data pages, terminal-server awareness, and the full 64-bit
    # address range for the 64-bit build.
    target_link_options(${target} PRIVATE LINKER:--dynamicbase,--nxcompat,--tsaware)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      target_link_options(${target} PRIVATE LINKER:--high-entropy-va)
    endif()
    # Stripped in a release.
    target_link_options(${target} PRIVATE $<$<CONFIG:Release>:-s>)
  endif()
endfunction()

ridgescan_windows_program(ridgescan)
target_sources(ridgescan PRIVATE app/dll_search_windows.cpp output/file_access_windows.cpp)

# Where no real biometric service can be reached (Wine), our stand-in winbio.dll, for the tests
# to install where Windows keeps its own; never beside the program, which would not load it
# from there.
option(RIDGESCAN_WINBIO_STANDIN "Build the stand-in winbio.dll (in system/) and the test helpers"
       OFF)
if(RIDGESCAN_WINBIO_STANDIN)
  add_subdirectory(platform)
  set_target_properties(winbio PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/system)
  # The Windows tests' helper, run under Wine beside the program.
  add_subdirectory(tests/windows)
endif()

# ridgescan-export: wide arguments (wmain), no elevation asked, its own version resource.
set(RIDGESCAN_EXPORT_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/ridgescan-export.manifest")
set(RIDGESCAN_EXPORT_RC "${CMAKE_CURRENT_BINARY_DIR}/ridgescan-export.rc")
configure_file(export/ridgescan-export.manifest ${RIDGESCAN_EXPORT_MANIFEST} @ONLY)
configure_file(export/ridgescan-export.rc.in ${RIDGESCAN_EXPORT_RC} @ONLY)
set_source_files_properties(${RIDGESCAN_EXPORT_RC} PROPERTIES OBJECT_DEPENDS
                            ${RIDGESCAN_EXPORT_MANIFEST})
target_sources(ridgescan-export PRIVATE ${RIDGESCAN_EXPORT_RC} output/file_access_windows.cpp)
target_link_libraries(ridgescan-export PRIVATE ridgescan_static_runtime)
if(MSVC)
  target_link_options(ridgescan-export PRIVATE /MANIFEST:NO)
else()
  target_link_options(ridgescan-export PRIVATE -municode LINKER:--dynamicbase,--nxcompat,--tsaware)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    target_link_options(ridgescan-export PRIVATE LINKER:--high-entropy-va)
  endif()
  target_link_options(ridgescan-export PRIVATE $<$<CONFIG:Release>:-s>)
endif()
