# Installation and packages: a Debian package on Linux (the program and the stand-in biometric
# service it runs against), a ZIP on Windows (the program and its documentation).
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS ridgescan RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME win32)
  else()
    set(CPACK_SYSTEM_NAME win64)
  endif()
else()
  # The stand-in service is private to the program: it lives beside it, not on the library path.
  set(RIDGESCAN_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/ridgescan)
  set_target_properties(ridgescan PROPERTIES INSTALL_RPATH
    "$ORIGIN/../${RIDGESCAN_PRIVATE_LIBDIR}")
  install(TARGETS ridgescan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS winbio LIBRARY DESTINATION ${RIDGESCAN_PRIVATE_LIBDIR})
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Captures raw finger images from a fingerprint sensor\n Stores every capture as a timestamped 24-bit bitmap under data/ and the latest\n pixels in rawData.bin. Runs against a simulated sensor or, through libfprint,\n real ones.")
endif()

# Packages ship stripped programs and libraries, as distributions do; the build trees keep
# their debug information for development.
set(CPACK_STRIP_FILES TRUE)

set(CPACK_PACKAGE_NAME ridgescan)
set(CPACK_PACKAGE_VENDOR "ridgescan developers")
set(CPACK_PACKAGE_CONTACT "ridgescan developers <ridgescan@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
