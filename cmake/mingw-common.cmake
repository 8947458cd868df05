# Shared by the MinGW-w64 toolchain files: RIDGESCAN_MINGW_PREFIX names the target triplet.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_CXX_COMPILER ${RIDGESCAN_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${RIDGESCAN_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${RIDGESCAN_MINGW_PREFIX}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${RIDGESCAN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs and DLLs carry the C and C++ runtimes inside, so that they need only system DLLs
# beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
