// The operations of winbio.dll, answered by the stand-in service.
#include "ridgescan/platform_api.h"
#include "winbio/config.h"

using winbio_standin::service;

// Like the operations below, hands its arguments and the result through unchanged. Whichever
// operation is called first sets up the service from the environment. C linkage keeps the name
// unmangled, as callers of winbio.dll expect it.
extern "C" HRESULT WINAPI WinBioOpenSession(WINBIO_BIOMETRIC_TYPE factor, WINBIO_POOL_TYPE poolType,
                                            WINBIO_SESSION_FLAGS flags, WINBIO_UNIT_ID* unitArray,
                                            SIZE_T unitCount, GUID* databaseId,
                                            WINBIO_SESSION_HANDLE* sessionHandle) {
    return service().openSession(factor, poolType, flags, unitArray, unitCount, databaseId,
                                 sessionHandle);
}

// Under the Windows API the caller releases the returned sample with WinBioFree, so both calls
// must reach the same service.
extern "C" HRESULT WINAPI WinBioCaptureSample(WINBIO_SESSION_HANDLE sessionHandle,
                                              WINBIO_BIR_PURPOSE purpose,
                                              WINBIO_BIR_DATA_FLAGS flags, WINBIO_UNIT_ID* unitId,
                                              WINBIO_BIR** sample, SIZE_T* sampleSize,
                                              WINBIO_REJECT_DETAIL* rejectDetail) {
    return service().captureSample(sessionHandle, purpose, flags, unitId, sample, sampleSize,
                                   rejectDetail);
}

extern "C" HRESULT WINAPI WinBioFree(void* address) {
    return service().free(address);
}

// The handle has a meaning only to the service that issued it, which lives as long as the process.
extern "C" HRESULT WINAPI WinBioCloseSession(WINBIO_SESSION_HANDLE sessionHandle) {
    return service().closeSession(sessionHandle);
}

// Takes no session handle, so it can come before any session is opened.
extern "C" HRESULT WINAPI WinBioEnumBiometricUnits(WINBIO_BIOMETRIC_TYPE factor,
                                                   WINBIO_UNIT_SCHEMA** unitSchemaArray,
                                                   SIZE_T* unitCount) {
    return service().enumBiometricUnits(factor, unitSchemaArray, unitCount);
}
