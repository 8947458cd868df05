# Installation and packages: a Debian package on Linux (the program, the stand-in biometric
# service it runs against, its manual page and Debian's documentation files), a ZIP on Windows
# (the program and a README for Windows users).
include(GNUInstallDirs)

# Makes the installed form of the document DOC (its path in the source) as OUTPUT, with the
# arguments of cmake/installed-doc.cmake (MAP, DROP, NOTE, CRLF).
function(ridgescan_installed_doc doc output)
  cmake_parse_arguments(PARSE_ARGV 2 arg "CRLF" "NOTE" "MAP;DROP")
  # Lists reach the script with | between their items.
  string(REPLACE ";" "|" map "${arg_MAP}")
  string(REPLACE ";" "|" drop "${arg_DROP}")
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/${doc} -DOUTPUT=${output} -DDOC=${doc}
            "-DMAP=${map}" "-DDROP=${drop}" "-DNOTE=${arg_NOTE}" -DCRLF=${arg_CRLF}
            -P ${PROJECT_SOURCE_DIR}/cmake/installed-doc.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${doc} ${PROJECT_SOURCE_DIR}/cmake/installed-doc.cmake
    COMMENT "Making the installed ${doc}" VERBATIM)
endfunction()

# The guides a user of each package reads: all of them on Linux; on Windows those that hold for
# the Windows programs too.
set(RIDGESCAN_GUIDES running files data-sets readers stand-in troubleshooting)
set(RIDGESCAN_WINDOWS_GUIDES files data-sets)

if(WIN32)
  install(TARGETS ridgescan ridgescan-export RUNTIME DESTINATION .)
  # Text files a Windows user opens with a double click: Windows line ends.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt
                 ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt @ONLY
                 NEWLINE_STYLE CRLF)
  # A batch file with CRLF ends too: cmd.exe misreads some of those with LF ends alone.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/loop.cmd ${CMAKE_CURRENT_BINARY_DIR}/loop.cmd
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
          ${CMAKE_CURRENT_BINARY_DIR}/loop.cmd DESTINATION .)
  set(map packaging/README-windows.txt=../README.txt LICENSE=../LICENSE.txt)
  foreach(guide IN LISTS RIDGESCAN_WINDOWS_GUIDES)
    list(APPEND map docs/${guide}.md=${guide}.md)
  endforeach()
  set(guides "")
  foreach(guide IN LISTS RIDGESCAN_WINDOWS_GUIDES)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/docs/${guide}.md)
    ridgescan_installed_doc(docs/${guide}.md ${out} MAP ${map} CRLF)
    list(APPEND guides ${out})
  endforeach()
  add_custom_target(ridgescan_docs ALL DEPENDS ${guides})
  install(FILES ${guides} DESTINATION docs)
  set(CPACK_GENERATOR ZIP)
  # The files at the ZIP's top: Explorer's "Extract All" unpacks into a folder named like the
  # ZIP already, so that the program lands in Downloads\ridgescan-VERSION-win32\ridgescan.exe.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME win32)
  else()
    set(CPACK_SYSTEM_NAME win64)
  endif()
else()
  # The stand-in service is private to the program: it lives in a folder of its own under the
  # library directory, not on the library path, and needs no ldconfig.
  set(RIDGESCAN_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/ridgescan)
  set_target_properties(ridgescan PROPERTIES INSTALL_RPATH
    "$ORIGIN/../${RIDGESCAN_PRIVATE_LIBDIR}")
  install(TARGETS ridgescan ridgescan-export RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS winbio LIBRARY DESTINATION ${RIDGESCAN_PRIVATE_LIBDIR})

  # The manual page and the changelog, compressed as Debian wants them (gzip -9n: no name, no
  # time stamp).
  # Debian's gzip lives in /bin (where /usr/bin is merged in, both name the same file).
  find_program(RIDGESCAN_GZIP gzip PATHS /bin NO_DEFAULT_PATH)
  find_program(RIDGESCAN_GZIP gzip REQUIRED)
  set(doc_build ${CMAKE_CURRENT_BINARY_DIR}/doc)
  # The manual page twice: the build tree's names the build's own paths (its stand-in, its rule
  # file, the source's README), for `man build/default/doc/ridgescan.1`; the one installed names
  # the package's.
  set(RIDGESCAN_MAN_STANDIN_DIR ${CMAKE_CURRENT_BINARY_DIR}/platform)
  if(RIDGESCAN_SENSOR_RULES)
    set(RIDGESCAN_MAN_RULES ".I ${RIDGESCAN_SENSOR_RULES}\n(the build's rule file, made from its libfprint's list; copy it to\n.IR /etc/udev/rules.d/ )")
  else()
    set(RIDGESCAN_MAN_RULES "The rule file 70\\-ridgescan\\-sensor.rules, which a build with libfprint makes,")
  endif()
  set(RIDGESCAN_MAN_README ${PROJECT_SOURCE_DIR}/README.md)
  configure_file(${PROJECT_SOURCE_DIR}/docs/ridgescan.1 ${doc_build}/ridgescan.1 @ONLY)
  set(RIDGESCAN_MAN_STANDIN_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/ridgescan)
  set(RIDGESCAN_MAN_RULES ".PP\n.nf\nsudo ${CMAKE_INSTALL_FULL_LIBDIR}/ridgescan/make\\-sensor\\-rules /etc/udev/rules.d/70\\-ridgescan\\-sensor.rules\n.fi\n.PP\nwrites the rule file from the list of the libfprint installed there (run it again after\nan upgrade of libfprint or of the release); it")
  set(RIDGESCAN_MAN_README ${CMAKE_INSTALL_FULL_DOCDIR}/README.Debian)
  configure_file(${PROJECT_SOURCE_DIR}/docs/ridgescan.1 ${doc_build}/installed/ridgescan.1 @ONLY)
  # What the package says of itself, with the paths it installs to.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README.Debian ${doc_build}/README.Debian @ONLY)
  add_custom_command(OUTPUT ${doc_build}/installed/ridgescan.1.gz
    COMMAND ${RIDGESCAN_GZIP} -9nkf ${doc_build}/installed/ridgescan.1
    DEPENDS ${doc_build}/installed/ridgescan.1
    COMMENT "Compressing the manual page")
  configure_file(${PROJECT_SOURCE_DIR}/docs/ridgescan-export.1 ${doc_build}/ridgescan-export.1
                 @ONLY)
  add_custom_command(OUTPUT ${doc_build}/ridgescan-export.1.gz
    COMMAND ${RIDGESCAN_GZIP} -9nkf ${doc_build}/ridgescan-export.1
    DEPENDS ${doc_build}/ridgescan-export.1
    COMMENT "Compressing ridgescan-export's manual page")
  add_custom_command(OUTPUT ${doc_build}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog
            ${doc_build}/changelog
    COMMAND ${RIDGESCAN_GZIP} -9nf ${doc_build}/changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
    COMMENT "Compressing the changelog")
  # The README and the guides, compressed as Debian compresses documents of their size, linking
  # to each other as installed; the README without what is for a build from the source.
  set(map README.md=README.md.gz LICENSE=copyright packaging/changelog=changelog.gz
          packaging/README.Debian=README.Debian)
  foreach(guide IN LISTS RIDGESCAN_GUIDES)
    list(APPEND map docs/${guide}.md=${guide}.md.gz)
  endforeach()
  set(packaged_docs "")
  foreach(doc README.md ${RIDGESCAN_GUIDES})
    if(doc STREQUAL "README.md")
      set(source README.md)
      set(extra DROP "Quick start" "Installing" NOTE
          "This is the README of ridgescan's source. README.Debian, beside it, says where this package keeps its files and how to begin. The manual pages (man ridgescan, man ridgescan-export) are the whole reference, and the guides are beside it too, compressed: zless running.md.gz shows one.")
      set(name README.md)
    else()
      set(source docs/${doc}.md)
      set(extra "")
      set(name ${doc}.md)
    endif()
    ridgescan_installed_doc(${source} ${doc_build}/packaged/${name} MAP ${map} ${extra})
    add_custom_command(OUTPUT ${doc_build}/packaged/${name}.gz
      COMMAND ${RIDGESCAN_GZIP} -9nkf ${doc_build}/packaged/${name}
      DEPENDS ${doc_build}/packaged/${name}
      COMMENT "Compressing ${name}")
    list(APPEND packaged_docs ${doc_build}/packaged/${name}.gz)
  endforeach()
  add_custom_target(ridgescan_docs ALL DEPENDS ${doc_build}/installed/ridgescan.1.gz
                                               ${doc_build}/ridgescan-export.1.gz
                                               ${doc_build}/changelog.gz ${packaged_docs})
  install(FILES ${doc_build}/installed/ridgescan.1.gz ${doc_build}/ridgescan-export.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${doc_build}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
                ${packaged_docs} ${doc_build}/README.Debian
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # What writes the udev rule file for every reader the installed libfprint takes images from,
  # on the system the package is installed on, whatever release it was built on: nothing is
  # granted until the administrator runs it, as giving every desktop user a built-in reader's
  # raw images is their choice.
  if(TARGET make_sensor_rules)
    install(TARGETS make_sensor_rules RUNTIME DESTINATION ${RIDGESCAN_PRIVATE_LIBDIR})
  endif()

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The long description; CPack puts the summary below in front of it as the synopsis.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Stores every capture as a timestamped 24-bit bitmap under data/ and the latest\npixels in rawData.bin, one capture per swipe, until the sensor fails. Runs\nagainst a simulated sensor or, through libfprint, real ones. ridgescan-export\nmakes a data set of the captures: a manifest, upright PNGs and raw pixels.")
endif()

# Packages ship stripped programs and libraries, as distributions do; the build trees keep
# their debug information for development.
set(CPACK_STRIP_FILES TRUE)

set(CPACK_PACKAGE_NAME ridgescan)
set(CPACK_PACKAGE_VENDOR "ridgescan developers")
set(CPACK_PACKAGE_CONTACT
    "ridgescan developers <maintainers@users.noreply.c-seed-bd8d7e46.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-sums.cmake)
include(CPack)
