// What stands behind the stand-in service: a sensor, simulated or real, each in a file of its
// own behind this interface.
#pragma once

#include <memory>
#include <string>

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

class Sensor {
  public:
    virtual ~Sensor() = default;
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
