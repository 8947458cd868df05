// The biometric operations on Windows: winbio.dll, loaded from the system folder alone.
//
// winbio.dll is not one of the KnownDLLs. Imported by name, the loader would look for it in the
// program's own folder first: an elevated program unpacked into a download folder would run, with
// administrator rights, any winbio.dll dropped beside it. So the program does not import it; it
// loads it here from System32 and nowhere else. Its other imports (kernel32, advapi32, msvcrt)
// are KnownDLLs, which come from the system in any case.
#include <string>

#include "app/dll_search_windows.h"
#include "ridgescan/platform_api.h"  // <windows.h>

namespace {

using OpenSession = HRESULT(WINAPI*)(WINBIO_BIOMETRIC_TYPE, WINBIO_POOL_TYPE, WINBIO_SESSION_FLAGS,
                                     WINBIO_UNIT_ID*, SIZE_T, GUID*, WINBIO_SESSION_HANDLE*);
using CaptureSample = HRESULT(WINAPI*)(WINBIO_SESSION_HANDLE, WINBIO_BIR_PURPOSE,
                                       WINBIO_BIR_DATA_FLAGS, WINBIO_UNIT_ID*, WINBIO_BIR**,
                                       SIZE_T*, WINBIO_REJECT_DETAIL*);
using Free = HRESULT(WINAPI*)(void*);
using CloseSession = HRESULT(WINAPI*)(WINBIO_SESSION_HANDLE);
using EnumBiometricUnits = HRESULT(WINAPI*)(WINBIO_BIOMETRIC_TYPE, WINBIO_UNIT_SCHEMA**, SIZE_T*);

struct Winbio {
    HRESULT failure = S_OK;  // why it could not be loaded: the loader's own error
    OpenSession openSession = nullptr;
    CaptureSample captureSample = nullptr;
    Free free = nullptr;
    CloseSession closeSession = nullptr;
    // Only for the units' description: a DLL without it still captures.
    EnumBiometricUnits enumBiometricUnits = nullptr;
    HRESULT enumFailure = S_OK;
};

template <typename Function>
Function entry(HMODULE module, const char* name) {
    // Through the generic function pointer type, which any function pointer converts to and from.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The system folder's winbio.dll, by the system's own search where it can be limited to that
// folder; elsewhere (Windows 7 without KB2533623) by its full path, with its own imports looked
// for beside it. Neither looks in the program's folder or the current one.
HMODULE loadFromSystemFolder() {
    if (systemSearchFlagsWork()) {
        return LoadLibraryExW(L"winbio.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const UINT length = GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
        if (length == 0) {
            return nullptr;
        }
        if (length < path.size()) {  // the folder's length; else the size it needs
            path.resize(length);
            break;
        }
        path.resize(length);
    }
    path += L"\\winbio.dll";
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

Winbio load() {
    Winbio winbio;
    const HMODULE module = loadFromSystemFolder();
    if (module == nullptr) {
        winbio.failure = HRESULT_FROM_WIN32(GetLastError());
        return winbio;
    }
    winbio.openSession = entry<OpenSession>(module, "WinBioOpenSession");
    winbio.captureSample = entry<CaptureSample>(module, "WinBioCaptureSample");
    winbio.free = entry<Free>(module, "WinBioFree");
    winbio.closeSession = entry<CloseSession>(module, "WinBioCloseSession");
    if (winbio.openSession == nullptr || winbio.captureSample == nullptr ||
        winbio.free == nullptr || winbio.closeSession == nullptr) {
        winbio.failure = HRESULT_FROM_WIN32(GetLastError());  // a damaged DLL
        winbio.openSession = nullptr;
    }
    winbio.enumBiometricUnits = entry<EnumBiometricUnits>(module, "WinBioEnumBiometricUnits");
    if (winbio.enumBiometricUnits == nullptr) {
        winbio.enumFailure = HRESULT_FROM_WIN32(GetLastError());
    }
    return winbio;
}

// Loaded on the first call, once; it stays loaded for the life of the process.
const Winbio& winbio() {
    static const Winbio loaded = load();
    return loaded;
}

}  // namespace

extern "C" {

// Where winbio.dll could not be loaded, the session does not open, with the loader's error.
HRESULT WINAPI WinBioOpenSession(WINBIO_BIOMETRIC_TYPE factor, WINBIO_POOL_TYPE poolType,
                                 WINBIO_SESSION_FLAGS flags, WINBIO_UNIT_ID* unitArray,
                                 SIZE_T unitCount, GUID* databaseId,
                                 WINBIO_SESSION_HANDLE* sessionHandle) {
    if (winbio().openSession == nullptr) {
        return winbio().failure;
    }
    return winbio().openSession(factor, poolType, flags, unitArray, unitCount, databaseId,
                                sessionHandle);
}

// The other three of a capture are called only after a session opened, and so with the DLL
// loaded.
HRESULT WINAPI WinBioCaptureSample(WINBIO_SESSION_HANDLE sessionHandle, WINBIO_BIR_PURPOSE purpose,
                                   WINBIO_BIR_DATA_FLAGS flags, WINBIO_UNIT_ID* unitId,
                                   WINBIO_BIR** sample, SIZE_T* sampleSize,
                                   WINBIO_REJECT_DETAIL* rejectDetail) {
    if (winbio().openSession == nullptr) {
        return winbio().failure;
    }
    return winbio().captureSample(sessionHandle, purpose, flags, unitId, sample, sampleSize,
                                  rejectDetail);
}

HRESULT WINAPI WinBioFree(void* address) {
    if (winbio().openSession == nullptr) {
        return winbio().failure;
    }
    return winbio().free(address);
}

HRESULT WINAPI WinBioCloseSession(WINBIO_SESSION_HANDLE sessionHandle) {
    if (winbio().openSession == nullptr) {
        return winbio().failure;
    }
    return winbio().closeSession(sessionHandle);
}

HRESULT WINAPI WinBioEnumBiometricUnits(WINBIO_BIOMETRIC_TYPE factor,
                                        WINBIO_UNIT_SCHEMA** unitSchemaArray, SIZE_T* unitCount) {
    if (winbio().openSession == nullptr) {
        return winbio().failure;
    }
    if (winbio().enumBiometricUnits == nullptr) {
        return winbio().enumFailure;
    }
    return winbio().enumBiometricUnits(factor, unitSchemaArray, unitCount);
}

}  // extern "C"
