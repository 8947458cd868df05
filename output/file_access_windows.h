// The platform's calls that a new output file's rights go through on Windows, and the clock the
// waits on files held by other programs are counted by, apart from the rest of the output
// file's calls so that a test build can answer as Wine does not: a file server's share that
// grants "Change" and refuses an open asking for WRITE_DAC, a file whose access list's
// inheritance its user turned off (Wine keeps no access lists, only permission bits), and a
// clock that moves only by the program's own pauses. The program links file_access_windows.cpp;
// tests/windows/file_server.cpp acts those.
#pragma once

#include "ridgescan/platform_api.h"  // <windows.h>

#include <aclapi.h>

namespace file_access {

// CreateFileA: makes `path` as a new file (CREATE_NEW) opened with `access`, sharing reading,
// writing and deletion.
HANDLE createNew(const char* path, DWORD access);

// GetNamedSecurityInfoA: the access list of the file at `path` and the security descriptor that
// holds it (freed with LocalFree).
DWORD readList(const char* path, PACL* list, PSECURITY_DESCRIPTOR* descriptor);

// SetSecurityInfo: gives the open file `list`, as `what` says.
DWORD writeList(HANDLE file, SECURITY_INFORMATION what, PACL list);

// GetTickCount64 and Sleep: the milliseconds a wait is counted in, and a pause of the wait.
ULONGLONG ticks();
void pause(DWORD ms);

}  // namespace file_access
