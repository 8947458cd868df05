#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/platform_api.h"
#include "sample_record.h"
#include "sim_script.h"

namespace winbio_standin {

inline constexpr HRESULT kOk = 0;
inline constexpr auto kFail = static_cast<HRESULT>(0x80004005u);
inline constexpr auto kInvalidArg = static_cast<HRESULT>(0x80070057u);
inline constexpr auto kBadHandle = static_cast<HRESULT>(0x80070006u);
inline constexpr auto kOutOfMemory = static_cast<HRESULT>(0x8007000Eu);
inline constexpr auto kBadPointer = static_cast<HRESULT>(0x80004003u);
inline constexpr auto kDeviceGone = static_cast<HRESULT>(0x8007048Fu);
inline constexpr auto kBadCapture = static_cast<HRESULT>(WINBIO_E_BAD_CAPTURE);

struct CaptureOutcome {
    HRESULT status = kOk;
    WINBIO_UNIT_ID unitId = 0;
    WINBIO_REJECT_DETAIL rejectDetail = 0;
    SampleRecord sample;  // no bytes: no sample
};

// What stands behind the service: the simulated sensor or a real one.
class Sensor {
  public:
    virtual ~Sensor() = default;
    // A failure status refuses the session.
    virtual HRESULT openSession(WINBIO_SESSION_HANDLE session) = 0;
    // Waits for a finger.
    virtual CaptureOutcome capture(WINBIO_SESSION_HANDLE session) = 0;
    virtual void closeSession(WINBIO_SESSION_HANDLE session) = 0;
};

// The simulated sensor: one script step per session, then the sensor is gone.
class SimSensor : public Sensor {
  public:
    SimSensor(std::vector<SimScriptEntry> script, unsigned delayMs)
        : script_(std::move(script)), delayMs_(delayMs) {}
    HRESULT openSession(WINBIO_SESSION_HANDLE session) override;
    CaptureOutcome capture(WINBIO_SESSION_HANDLE session) override;
    void closeSession(WINBIO_SESSION_HANDLE session) override;

  private:
    SimScript script_;
    unsigned delayMs_;
    std::uint64_t swipes_ = 0;
    std::map<WINBIO_SESSION_HANDLE, std::optional<SimStep>> sessions_;
};

struct Books {
    std::uint64_t sessionsOpened = 0;
    std::uint64_t sessionsClosed = 0;
    std::uint64_t samplesHandedOut = 0;
    std::uint64_t samplesFreed = 0;
};

// The service behind the four operations: checks arguments, keeps books of sessions and samples
// like the platform does, and passes captures on to its sensor. Misuse that the platform would
// punish (freeing what it did not hand out, closing what is not open) ends the process.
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

    const Books& books() const { return books_; }
    std::string booksLine() const;

  private:
    [[noreturn]] static void fault(const std::string& message);

    std::unique_ptr<Sensor> sensor_;
    std::string configError_;
    HRESULT configStatus_;
    std::set<ULONG> openSessions_;
    std::set<const void*> outstanding_;
    ULONG nextHandle_ = 1;
    Books books_;
};

// The service as configured from RIDGESCAN_SENSOR, RIDGESCAN_SIM and RIDGESCAN_SIM_DELAY_MS.
BiometricService& service();

// The service's sensor as the settings choose it; without one, why not and the status that
// every session open then fails with.
struct SensorChoice {
    std::unique_ptr<Sensor> sensor;
    std::string error;
    HRESULT status = kInvalidArg;
};

// Builds the sensor from the three settings (null pointers mean unset).
SensorChoice makeSensor(const char* sensorName, const char* script, const char* delayMs);

void sleepMilliseconds(unsigned ms);

}  // namespace winbio_standin
