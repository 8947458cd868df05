/*
 * Answers WinBio-style calls for sessions, captures, unit lists and frees on top of a single
 * Sensor, checking arguments before the sensor is reached. A session handle enters the set of open
 * sessions once the sensor accepts it, and captures and closes are looked up there. Samples and
 * unit lists go out as raw malloc-family memory whose addresses are remembered until free() takes
 * them back. Counters run alongside these sets and are printed when the service is destroyed. A
 * close or free that matches nothing on record ends the process instead of returning an error.
 */
#include "winbio/service.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ridgescan/platform_api.h"
#include "winbio/diagnostics.h"
#include "winbio/sensor.h"

namespace winbio_standin {

namespace {

// UTF-8 as UTF-16 code units into `out` (room for WINBIO_MAX_STRING_LEN), cut where the next
// character would leave no room for the terminator; a byte that starts no character, or a
// character cut short, counts as U+FFFD.
void putUtf16(const std::string& text, WINBIO_STRING& out) {
    std::size_t used = 0;
    const auto put = [&](std::uint32_t code) {
        const std::size_t need = code > 0xFFFF ? 2 : 1;
        // The >= keeps one unit back for the terminator, and a surrogate pair goes in whole or not
        // at all.
        if (used + need >= WINBIO_MAX_STRING_LEN) {
            return false;
        }
        if (code > 0xFFFF) {
            // U+1F600 leaves 0xF600 here, which gives the pair 0xD83D 0xDE00.
            code -= 0x10000;
            out[used++] = static_cast<WCHAR>(0xD800 + (code >> 10));
            out[used++] = static_cast<WCHAR>(0xDC00 + (code & 0x3FF));
        } else {
            out[used++] = static_cast<WCHAR>(code);
        }
        return true;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        std::uint32_t code = lead;
        if (lead >= 0xF0 && lead < 0xF5) {
            length = 4;
            code = lead & 0x07u;
        } else if (lead >= 0xE0) {
            // Leads from 0xF5 up also land here and keep length 1, which marks them as invalid
            // below.
            length = lead < 0xF0 ? 3 : 1;
            code = lead & 0x0Fu;
        } else if (lead >= 0xC2) {
            length = 2;
            code = lead & 0x1Fu;
        }
        // A lead of 0x80 or more that still has length 1 is a stray continuation byte or can start
        // no character.
        bool whole = lead < 0x80 || length > 1;
        for (std::size_t k = 1; whole && k < length; ++k) {
            // Past the end of the text the next byte reads as 0, which is no continuation byte, so
            // a cut character fails without an out-of-range read.
            const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
            whole = (next & 0xC0u) == 0x80u;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            code = code << 6 | (next & 0x3Fu);
        }
        // Two-byte overlong forms need no test, as leads 0xC0 and 0xC1 were never given length 2.
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        if (!whole || overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            code = 0xFFFD;
            // Only the lead is skipped, so decoding resumes at the very next byte: a text ending
            // in E2 82 yields two U+FFFD.
            length = 1;
        }
        if (!put(code)) {
            break;
        }
        i += length;
    }
    out[used] = 0;
}

}  // namespace

// Null means either no units or no memory, so a caller that must tell them apart checks for an
// empty list first. The array has to come from the malloc family because free() releases it with
// std::free.
WINBIO_UNIT_SCHEMA* makeUnitSchemas(const std::vector<UnitDescription>& units) {
    if (units.empty()) {
        return nullptr;
    }
    auto* schemas =
        static_cast<WINBIO_UNIT_SCHEMA*>(std::calloc(units.size(), sizeof(WINBIO_UNIT_SCHEMA)));
    if (schemas == nullptr) {
        return nullptr;
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        const UnitDescription& unit = units[i];
        WINBIO_UNIT_SCHEMA& schema = schemas[i];
        schema.UnitId = unit.unitId;
        schema.PoolType = WINBIO_POOL_SYSTEM;
        schema.BiometricFactor = WINBIO_TYPE_FINGERPRINT;
        schema.SensorSubType = unit.sensorSubType;
        schema.Capabilities = 0;
        putUtf16(unit.deviceInstanceId, schema.DeviceInstanceId);
        putUtf16(unit.description, schema.Description);
        putUtf16(unit.manufacturer, schema.Manufacturer);
        putUtf16(unit.model, schema.Model);
        putUtf16(unit.serialNumber, schema.SerialNumber);
        schema.FirmwareVersion.MajorVersion = unit.firmwareMajor;
        schema.FirmwareVersion.MinorVersion = unit.firmwareMinor;
    }
    return schemas;
}

// The sensor may be null; each session open then prints configError and returns configStatus.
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
                       std::to_string(books_.samplesFreed) + " freed; " +
                       std::to_string(books_.unitListsHandedOut) + " unit lists handed out, " +
                       std::to_string(books_.unitListsFreed) + " freed";
    if (!openSessions_.empty() || !outstanding_.empty() || !outstandingUnitLists_.empty()) {
        line += "; still open: " + std::to_string(openSessions_.size()) + " sessions, " +
                std::to_string(outstanding_.size()) + " samples, " +
                std::to_string(outstandingUnitLists_.size()) + " unit lists";
    }
    return line;
}

// Does not return, and callers rely on that: free() would otherwise go on to release an address it
// does not own. _Exit runs no destructors, so the closing books line is not printed on this path.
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
    // Compares the pointer itself, not the GUID it points to.
    const bool defaultDatabase = databaseId == winbioDbDefault();
    // The unit array and its count must agree: null with 0, or non-null with a count above 0.
    if (factor != WINBIO_TYPE_FINGERPRINT || poolType != WINBIO_POOL_SYSTEM ||
        flags != WINBIO_FLAG_RAW || (unitArray == nullptr) != (unitCount == 0) ||
        !defaultDatabase) {
        return kInvalidArg;
    }
    ULONG handle = nextHandle_++;
    // Handle 0 is skipped when the counter wraps, since 0 is what a failed open leaves in the
    // output.
    if (handle == 0) {
        handle = nextHandle_++;
    }
    const HRESULT status = sensor_->openSession(handle);
    // A refused open uses up its handle number but is neither recorded nor counted.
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
    // The unit and reject detail are passed on even when the capture failed, so the caller can
    // learn why a swipe was rejected.
    CaptureOutcome outcome = sensor_->capture(sessionHandle);
    *unitId = outcome.unitId;
    *rejectDetail = outcome.rejectDetail;
    if (outcome.status >= 0 && outcome.sample.bytes) {
        *sampleSize = outcome.sample.size;
        *sample = reinterpret_cast<WINBIO_BIR*>(outcome.sample.bytes.release());
        // release() has just ended the unique_ptr's ownership; from here the buffer lives until
        // the caller passes this address to free().
        outstanding_.insert(*sample);
        ++books_.samplesHandedOut;
    }
    return outcome.status;
}

HRESULT BiometricService::free(void* address) {
    // The address is only looked up, never read, before it is known to be on record. Null is never
    // on record, so freeing null is a fault too, unlike with std::free.
    if (outstanding_.erase(address) != 0) {
        ++books_.samplesFreed;
    } else if (outstandingUnitLists_.erase(address) != 0) {
        ++books_.unitListsFreed;
    } else {
        char text[32];
        std::snprintf(text, sizeof text, "%p", address);
        fault(std::string("WinBioFree(") + text +
              "): not a sample or a unit list this service handed out, or one already freed");
    }
    std::free(address);
    return kOk;
}

HRESULT BiometricService::enumBiometricUnits(ULONG factor, WINBIO_UNIT_SCHEMA** unitSchemaArray,
                                             SIZE_T* unitCount) {
    if (unitSchemaArray == nullptr || unitCount == nullptr) {
        return kBadPointer;
    }
    *unitSchemaArray = nullptr;
    *unitCount = 0;
    if (factor != WINBIO_TYPE_FINGERPRINT) {
        return kInvalidArg;
    }
    // Without a sensor no unit is attached; why is said when a session is asked for.
    const std::vector<UnitDescription> units =
        sensor_ ? sensor_->units() : std::vector<UnitDescription>{};
    // No units is a success, with a null array and a count of 0.
    if (units.empty()) {
        return kOk;
    }
    WINBIO_UNIT_SCHEMA* schemas = makeUnitSchemas(units);
    // The list is known not to be empty here, so null can only mean the allocation failed.
    if (schemas == nullptr) {
        return kOutOfMemory;
    }
    outstandingUnitLists_.insert(schemas);
    ++books_.unitListsHandedOut;
    *unitSchemaArray = schemas;
    *unitCount = units.size();
    return kOk;
}

HRESULT BiometricService::closeSession(ULONG sessionHandle) {
    // Erasing first makes a second close of the same handle a fault.
    if (openSessions_.erase(sessionHandle) == 0) {
        fault("WinBioCloseSession(" + std::to_string(sessionHandle) + "): no such session is open");
    }
    // No null check is needed: a handle is recorded only after openSession found a sensor.
    sensor_->closeSession(sessionHandle);
    ++books_.sessionsClosed;
    return kOk;
}

}  // namespace winbio_standin
