# The same commit builds the same bytes, wherever and whenever it is built: every time stamp the
# build writes (the Windows programs' link time, the packages' file times) is SOURCE_DATE_EPOCH,
# as Debian's reproducible builds define it. Where the caller does not set it, it is the commit's
# time; outside a git checkout (a source archive), the time of the newest changelog entry.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(RIDGESCAN_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(RIDGESCAN_SOURCE_DATE_EPOCH "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE RIDGESCAN_SOURCE_DATE_EPOCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT RIDGESCAN_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog entry_dates REGEX "^ -- ")
    list(GET entry_dates 0 newest)
    string(REGEX MATCH "[0-9]+ [A-Z][a-z][a-z] [0-9][0-9][0-9][0-9]" newest "${newest}")
    # CMake has no date parser; the changelog's day at noon UTC, through date(1).
    execute_process(COMMAND date -u -d "${newest} 12:00" +%s
                    OUTPUT_VARIABLE RIDGESCAN_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
  endif()
endif()
if(NOT RIDGESCAN_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "no SOURCE_DATE_EPOCH: set it, or build from a git checkout")
endif()
message(STATUS "SOURCE_DATE_EPOCH: ${RIDGESCAN_SOURCE_DATE_EPOCH}")

# The linker stamps a Windows program with the time it links it, unless told this one.
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env
    SOURCE_DATE_EPOCH=${RIDGESCAN_SOURCE_DATE_EPOCH})

# CPack gives the files in a package this time.
set(RIDGESCAN_CPACK_CONFIG ${CMAKE_BINARY_DIR}/cpack-reproducible.cmake)
file(WRITE ${RIDGESCAN_CPACK_CONFIG}
     "set(ENV{SOURCE_DATE_EPOCH} ${RIDGESCAN_SOURCE_DATE_EPOCH})\n")
set(CPACK_PROJECT_CONFIG_FILE ${RIDGESCAN_CPACK_CONFIG})
