#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ridgescan/platform_api.h"
#include "winbio/sensor.h"

namespace winbio_standin {

struct Books {
    std::uint64_t sessionsOpened = 0;
    std::uint64_t sessionsClosed = 0;
    std::uint64_t samplesHandedOut = 0;
    std::uint64_t samplesFreed = 0;
    std::uint64_t unitListsHandedOut = 0;
    std::uint64_t unitListsFreed = 0;
};

// The pool's units as WinBioEnumBiometricUnits hands them out: malloc'ed schemas, their texts in
// UTF-16, each cut to its 255 code units and terminated. Null for none, or where the memory cannot
// be had.
WINBIO_UNIT_SCHEMA* makeUnitSchemas(const std::vector<UnitDescription>& units);

// The service behind the operations: checks arguments, keeps books of sessions, samples and
// unit lists like the platform does, and passes captures on to its sensor. Misuse that the platform
// would punish (freeing what it did not hand out, closing what is not open) ends the process.
class BiometricService {
  public:
    // Without a sensor every open fails with `configStatus` and prints `configError`.
    BiometricService(std::unique_ptr<Sensor> sensor, std::string configError,
                     HRESULT configStatus = kInvalidArg);
    ~BiometricService();
    BiometricService(const BiometricService&) = delete;
    BiometricService& operator=(const BiometricService&) = delete;

    HRESULT openSession(ULONG factor, ULONG poolType, ULONG flags, const ULONG* unitArray,
                        SIZE_T unitCount, const GUID* databaseId, ULONG* sessionHandle);
    HRESULT captureSample(ULONG sessionHandle, UCHAR purpose, UCHAR flags, ULONG* unitId,
                          WINBIO_BIR** sample, SIZE_T* sampleSize, ULONG* rejectDetail);
    HRESULT free(void* address);
    HRESULT closeSession(ULONG sessionHandle);
    HRESULT enumBiometricUnits(ULONG factor, WINBIO_UNIT_SCHEMA** unitSchemaArray,
                               SIZE_T* unitCount);

    const Books& books() const { return books_; }
    std::string booksLine() const;

  private:
    [[noreturn]] static void fault(const std::string& message);

    std::unique_ptr<Sensor> sensor_;
    std::string configError_;
    HRESULT configStatus_;
    std::set<ULONG> openSessions_;
    std::set<const void*> outstanding_;           // samples
    std::set<const void*> outstandingUnitLists_;  // and the units' arrays
    ULONG nextHandle_ = 1;
    Books books_;
};

}  // namespace winbio_standin
