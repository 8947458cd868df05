// A file server and access lists as Wine does not act them (Wine keeps no access lists, only
// permission bits, and grants every right it is asked for), linked into a test build of the
// program in place of file_access_windows.cpp:
//   RIDGESCAN_TEST_SHARE=change     the folder is on a share that grants "Change": an open that
//                                   asks for WRITE_DAC or WRITE_OWNER is refused with
//                                   ERROR_ACCESS_DENIED, as a file server refuses it
//   RIDGESCAN_TEST_DUMP_LIST=SDDL   the access list rawData.bin has, as a security descriptor
//                                   string: "D:P(...)" for one whose inheritance is off;
//                                   "unreadable": reading it is refused (ERROR_ACCESS_DENIED);
//                                   "unsupported": its file system keeps no access lists
//                                   (ERROR_NOT_SUPPORTED)
//   RIDGESCAN_TEST_LIST_SET=refused giving a file a list is refused (ERROR_ACCESS_DENIED)
//   RIDGESCAN_TEST_CLOCK=paused     the waits on held files run on a clock that moves only by
//                                   their own pauses, which take no time: at its end the
//                                   program says on standard error "test: paused N times, M ms
//                                   on the clock"
// Each list the program gives a file is told on standard error, "test: list set: STATE SDDL",
// STATE being "protected", "inheriting" or "unchanged" (the file's own state kept).
#include "output/file_access_windows.h"  // <windows.h>, which <sddl.h> needs first

#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool setting(const char* name, const char* value) {
    const char* set = std::getenv(name);
    return set != nullptr && std::strcmp(set, value) == 0;
}

// The paused clock, and what it says once the program ends.
struct PausedClock {
    ULONGLONG now = 0;
    unsigned pauses = 0;
    ~PausedClock() {
        if (setting("RIDGESCAN_TEST_CLOCK", "paused")) {
            std::fprintf(stderr, "test: paused %u times, %llu ms on the clock\n", pauses, now);
        }
    }
};
PausedClock pausedClock;

}  // namespace

namespace file_access {

HANDLE createNew(const char* path, DWORD access) {
    if (setting("RIDGESCAN_TEST_SHARE", "change") && (access & (WRITE_DAC | WRITE_OWNER)) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

DWORD readList(const char* path, PACL* list, PSECURITY_DESCRIPTOR* descriptor) {
    const char* dumpList = std::getenv("RIDGESCAN_TEST_DUMP_LIST");
    if (dumpList == nullptr || std::strcmp(path, "rawData.bin") != 0) {
        return GetNamedSecurityInfoA(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, list, nullptr, descriptor);
    }
    if (std::strcmp(dumpList, "unreadable") == 0) {
        return ERROR_ACCESS_DENIED;
    }
    if (std::strcmp(dumpList, "unsupported") == 0) {
        return ERROR_NOT_SUPPORTED;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(dumpList, SDDL_REVISION_1, descriptor,
                                                              nullptr) ||
        !GetSecurityDescriptorDacl(*descriptor, &present, list, &defaulted)) {
        return GetLastError();
    }
    return ERROR_SUCCESS;
}

DWORD writeList(HANDLE file, SECURITY_INFORMATION what, PACL list) {
    if (setting("RIDGESCAN_TEST_LIST_SET", "refused")) {
        return ERROR_ACCESS_DENIED;
    }
    SECURITY_DESCRIPTOR shown;
    InitializeSecurityDescriptor(&shown, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&shown, TRUE, list, FALSE);
    LPSTR text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorA(&shown, SDDL_REVISION_1,
                                                         DACL_SECURITY_INFORMATION, &text, nullptr);
    const char* state = (what & PROTECTED_DACL_SECURITY_INFORMATION) != 0     ? "protected"
                        : (what & UNPROTECTED_DACL_SECURITY_INFORMATION) != 0 ? "inheriting"
                                                                              : "unchanged";
    std::fprintf(stderr, "test: list set: %s %s\n", state, text != nullptr ? text : "?");
    LocalFree(text);
    return SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, list, nullptr);
}

ULONGLONG ticks() {
    return setting("RIDGESCAN_TEST_CLOCK", "paused") ? pausedClock.now : GetTickCount64();
}

void pause(DWORD ms) {
    if (!setting("RIDGESCAN_TEST_CLOCK", "paused")) {
        Sleep(ms);
        return;
    }
    ++pausedClock.pauses;
    pausedClock.now += ms;
}

}  // namespace file_access
