// A winbio.dll that a test puts beside the program, as someone planting code would: once loaded,
// it leaves a mark in the current folder, and every call fails.
#include "ridgescan/platform_api.h"  // <windows.h>

extern "C" {

BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        const HANDLE mark = CreateFileA("planted-winbio-loaded", GENERIC_WRITE, 0, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (mark != INVALID_HANDLE_VALUE) {
            CloseHandle(mark);
        }
    }
    return TRUE;
}

HRESULT WINAPI WinBioOpenSession(WINBIO_BIOMETRIC_TYPE /*factor*/, WINBIO_POOL_TYPE /*poolType*/,
                                 WINBIO_SESSION_FLAGS /*flags*/, WINBIO_UNIT_ID* /*unitArray*/,
                                 SIZE_T /*unitCount*/, GUID* /*databaseId*/,
                                 WINBIO_SESSION_HANDLE* /*sessionHandle*/) {
    return E_FAIL;
}

HRESULT WINAPI WinBioCaptureSample(WINBIO_SESSION_HANDLE /*sessionHandle*/,
                                   WINBIO_BIR_PURPOSE /*purpose*/, WINBIO_BIR_DATA_FLAGS /*flags*/,
                                   WINBIO_UNIT_ID* /*unitId*/, WINBIO_BIR** /*sample*/,
                                   SIZE_T* /*sampleSize*/, WINBIO_REJECT_DETAIL* /*rejectDetail*/) {
    return E_FAIL;
}

HRESULT WINAPI WinBioFree(void* /*address*/) {
    return E_FAIL;
}

HRESULT WINAPI WinBioCloseSession(WINBIO_SESSION_HANDLE /*sessionHandle*/) {
    return E_FAIL;
}

HRESULT WINAPI WinBioEnumBiometricUnits(WINBIO_BIOMETRIC_TYPE /*factor*/,
                                        WINBIO_UNIT_SCHEMA** /*unitSchemaArray*/,
                                        SIZE_T* /*unitCount*/) {
    return E_FAIL;
}

}  // extern "C"
