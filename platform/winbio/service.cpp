#include "winbio/service.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "ridgescan/platform_api.h"
#include "winbio/diagnostics.h"
#include "winbio/sensor.h"

namespace winbio_standin {

BiometricService::BiometricService(std::unique_ptr<Sensor> sensor, std::string configError,
                                   HRESULT configStatus)
    : sensor_(std::move(sensor)),
      configError_(std::move(configError)),
      configStatus_(configStatus) {}

BiometricService::~BiometricService() {
    printDiagnostic(booksLine());
}

std::string BiometricService::booksLine() const {
    std::string line = "books: " + std::to_string(books_.sessionsOpened) + " sessions opened, " +
                       std::to_string(books_.sessionsClosed) + " closed; " +
                       std::to_string(books_.samplesHandedOut) + " samples handed out, " +
                       std::to_string(books_.samplesFreed) + " freed";
    if (!openSessions_.empty() || !outstanding_.empty()) {
        line += "; still open: " + std::to_string(openSessions_.size()) + " sessions, " +
                std::to_string(outstanding_.size()) + " samples";
    }
    return line;
}

void BiometricService::fault(const std::string& message) {
    printDiagnostic(message);
    std::_Exit(3);
}

HRESULT BiometricService::openSession(ULONG factor, ULONG poolType, ULONG flags,
                                      const ULONG* unitArray, SIZE_T unitCount,
                                      const GUID* databaseId, ULONG* sessionHandle) {
    if (sessionHandle == nullptr) {
        return kBadPointer;
    }
    *sessionHandle = 0;
    if (!sensor_) {
        printDiagnostic(configError_);
        return configStatus_;
    }
    const bool defaultDatabase = databaseId == winbioDbDefault();
    if (factor != WINBIO_TYPE_FINGERPRINT || poolType != WINBIO_POOL_SYSTEM ||
        flags != WINBIO_FLAG_RAW || (unitArray == nullptr) != (unitCount == 0) ||
        !defaultDatabase) {
        return kInvalidArg;
    }
    ULONG handle = nextHandle_++;
    if (handle == 0) {
        handle = nextHandle_++;
    }
    const HRESULT status = sensor_->openSession(handle);
    if (status < 0) {
        return status;
    }
    openSessions_.insert(handle);
    ++books_.sessionsOpened;
    *sessionHandle = handle;
    return status;
}

HRESULT BiometricService::captureSample(ULONG sessionHandle, UCHAR purpose, UCHAR flags,
                                        ULONG* unitId, WINBIO_BIR** sample, SIZE_T* sampleSize,
                                        ULONG* rejectDetail) {
    if (unitId == nullptr || sample == nullptr || sampleSize == nullptr ||
        rejectDetail == nullptr) {
        return kBadPointer;
    }
    *unitId = 0;
    *sample = nullptr;
    *sampleSize = 0;
    *rejectDetail = 0;
    if (!openSessions_.contains(sessionHandle)) {
        return kBadHandle;
    }
    if (purpose != WINBIO_NO_PURPOSE_AVAILABLE || (flags & WINBIO_DATA_FLAG_RAW) == 0) {
        return kInvalidArg;
    }
    CaptureOutcome outcome = sensor_->capture(sessionHandle);
    *unitId = outcome.unitId;
    *rejectDetail = outcome.rejectDetail;
    if (outcome.status >= 0 && outcome.sample.bytes) {
        *sampleSize = outcome.sample.size;
        *sample = reinterpret_cast<WINBIO_BIR*>(outcome.sample.bytes.release());
        outstanding_.insert(*sample);
        ++books_.samplesHandedOut;
    }
    return outcome.status;
}

HRESULT BiometricService::free(void* address) {
    if (outstanding_.erase(address) == 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%p", address);
        fault(std::string("WinBioFree(") + text +
              "): not a sample this service handed out, or one already freed");
    }
    std::free(address);
    ++books_.samplesFreed;
    return kOk;
}

HRESULT BiometricService::closeSession(ULONG sessionHandle) {
    if (openSessions_.erase(sessionHandle) == 0) {
        fault("WinBioCloseSession(" + std::to_string(sessionHandle) + "): no such session is open");
    }
    sensor_->closeSession(sessionHandle);
    ++books_.sessionsClosed;
    return kOk;
}

}  // namespace winbio_standin
