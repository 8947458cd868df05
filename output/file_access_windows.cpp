/*
 * Each function forwards to one Win32 call and leaves failures for the caller to check.
 */
#include "output/file_access_windows.h"

namespace file_access {

HANDLE createNew(const char* path, DWORD access) {
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// `*list` points into `*descriptor`, so it is valid only until that is freed.
DWORD readList(const char* path, PACL* list, PSECURITY_DESCRIPTOR* descriptor) {
    return GetNamedSecurityInfoA(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 list, nullptr, descriptor);
}

// No owner or group is passed, so `what` may select only the access list.
DWORD writeList(HANDLE file, SECURITY_INFORMATION what, PACL list) {
    return SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, list, nullptr);
}

// The 64-bit count does not wrap after 49.7 days, as GetTickCount's does.
ULONGLONG ticks() {
    return GetTickCount64();
}

void pause(DWORD ms) {
    Sleep(ms);
}

}  // namespace file_access
