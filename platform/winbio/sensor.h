// What stands behind the stand-in service: a sensor, simulated or real, each in a file of its
// own behind this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ridgescan/platform_api.h"
#include "winbio/sample_record.h"

namespace winbio_standin {

inline constexpr HRESULT kOk = 0;
inline constexpr auto kFail = static_cast<HRESULT>(0x80004005u);
inline constexpr auto kInvalidArg = static_cast<HRESULT>(0x80070057u);
inline constexpr auto kBadHandle = static_cast<HRESULT>(0x80070006u);
inline constexpr auto kOutOfMemory = static_cast<HRESULT>(0x8007000Eu);
inline constexpr auto kBadPointer = static_cast<HRESULT>(0x80004003u);
inline constexpr auto kDeviceGone = static_cast<HRESULT>(0x8007048Fu);
inline constexpr auto kBadCapture = static_cast<HRESULT>(WINBIO_E_BAD_CAPTURE);
inline constexpr auto kAccessDenied = static_cast<HRESULT>(0x80070005u);  // E_ACCESSDENIED
inline constexpr auto kDeviceBusy = static_cast<HRESULT>(0x80098010u);    // WINBIO_E_DEVICE_BUSY

struct CaptureOutcome {
    HRESULT status = kOk;
    WINBIO_UNIT_ID unitId = 0;
    WINBIO_REJECT_DETAIL rejectDetail = 0;
    SampleRecord sample;  // no bytes: no sample
};

// What the service says of one unit when the pool's units are listed. Texts in UTF-8; an empty
// one is left empty, as a driver leaves what it does not know.
struct UnitDescription {
    WINBIO_UNIT_ID unitId = 0;
    ULONG sensorSubType = 0;  // 0 unknown, 1 swipe, 2 touch
    std::string deviceInstanceId;
    std::string description;
    std::string manufacturer;
    std::string model;
    std::string serialNumber;
    std::uint32_t firmwareMajor = 0;
    std::uint32_t firmwareMinor = 0;

    bool operator==(const UnitDescription&) const = default;
};

class Sensor {
  public:
    virtual ~Sensor() = default;
    // The units it serves, in no particular order.
    virtual std::vector<UnitDescription> units() = 0;
    // A failure status refuses the session.
    virtual HRESULT openSession(WINBIO_SESSION_HANDLE session) = 0;
    // Waits for a finger.
    virtual CaptureOutcome capture(WINBIO_SESSION_HANDLE session) = 0;
    virtual void closeSession(WINBIO_SESSION_HANDLE session) = 0;
};

// A sensor, or why there is none and the status every session open then fails with.
struct SensorChoice {
    std::unique_ptr<Sensor> sensor;
    std::string error;
    HRESULT status = kInvalidArg;
};

}  // namespace winbio_standin
