#include "winbio/sim_sensor.h"

#include "ridgescan/platform_api.h"
#include "winbio/fingerprint.h"
#include "winbio/sample_record.h"
#include "winbio/sensor.h"
#include "winbio/sim_script.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace winbio_standin {
namespace {

constexpr WINBIO_UNIT_ID kSimUnit = 1;

// A record of width x height pixels that declares `format`, `stored` of its image bytes present,
// for the caller to fill.
CaptureOutcome recordOutcome(std::uint16_t width, std::uint16_t height, std::size_t stored,
                             const DeclaredFormat& format) {
    CaptureOutcome outcome;
    outcome.unitId = kSimUnit;
    outcome.sample = makeSampleRecord(width, height, stored, format);
    if (!outcome.sample.bytes) {
        outcome.status = kOutOfMemory;
    }
    return outcome;
}

// A record with a generated finger, `stored` of its width * height image bytes present.
CaptureOutcome fingerOutcome(std::uint64_t swipe, std::uint16_t width, std::uint16_t height,
                             std::size_t stored, const DeclaredFormat& format) {
    CaptureOutcome outcome = recordOutcome(width, height, stored, format);
    if (outcome.sample.bytes) {
        generateFingerprint(swipe, width, height, outcome.sample.image, stored);
    }
    return outcome;
}

// A record of width x height white pixels: nothing on the sensor. Made at once whatever its size,
// for runs that need a large image and not a finger.
CaptureOutcome blankOutcome(std::uint16_t width, std::uint16_t height,
                            const DeclaredFormat& format) {
    const std::size_t pixels = std::size_t{width} * height;
    CaptureOutcome outcome = recordOutcome(width, height, pixels, format);
    if (outcome.sample.bytes) {
        std::memset(outcome.sample.image, 0xff, pixels);
    }
    return outcome;
}

// The time a swipe takes.
void sleepMilliseconds(unsigned ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

std::vector<UnitDescription> SimSensor::units() {
    // Said as what it is, so that no log takes its fingers for a reader's.
    UnitDescription unit;
    unit.unitId = kSimUnit;
    unit.sensorSubType = WINBIO_SENSOR_SUBTYPE_SWIPE;
    unit.deviceInstanceId = "RIDGESCAN\\SIMULATED";
    unit.manufacturer = "ridgescan";
    unit.model = "simulated sensor";
    unit.description = "the stand-in's simulated sensor: its fingers are made up, no reader's";
    return {unit};
}

HRESULT SimSensor::openSession(WINBIO_SESSION_HANDLE session) {
    std::optional<SimStep> step = script_.next();
    if (step && step->kind == SimStep::Kind::OpenFail) {
        return static_cast<HRESULT>(step->value);
    }
    sessions_[session] = step;
    return kOk;
}

CaptureOutcome SimSensor::capture(WINBIO_SESSION_HANDLE session) {
    auto found = sessions_.find(session);
    std::optional<SimStep> step;
    if (found != sessions_.end()) {
        step = found->second;
        found->second.reset();  // one swipe per step
    }
    CaptureOutcome outcome;
    if (!step) {
        outcome.status = kDeviceGone;
        return outcome;
    }
    sleepMilliseconds(delayMs_);
    const std::uint16_t width = step->defaultSize ? kDefaultFingerWidth : step->width;
    const std::uint16_t height = step->defaultSize ? kDefaultFingerHeight : step->height;
    const std::size_t pixels = std::size_t{width} * height;
    switch (step->kind) {
        case SimStep::Kind::Finger:
            return fingerOutcome(swipes_++, width, height, pixels, step->format);
        case SimStep::Kind::Truncated:
            return fingerOutcome(swipes_++, width, height, pixels / 2, step->format);
        case SimStep::Kind::Blank:
            return blankOutcome(width, height, step->format);
        case SimStep::Kind::NoSample:
            outcome.unitId = kSimUnit;
            return outcome;
        case SimStep::Kind::Bad:
            outcome.unitId = kSimUnit;
            outcome.status = kBadCapture;
            outcome.rejectDetail = step->value;
            return outcome;
        case SimStep::Kind::Fail:
        case SimStep::Kind::OpenFail:
            outcome.status = static_cast<HRESULT>(step->value);
            return outcome;
        case SimStep::Kind::Wait:
            // No finger comes, as on a sensor nobody touches, for a minute: a run stopped
            // meanwhile ends there; then the sensor is gone.
            sleepMilliseconds(60000);
            outcome.status = kDeviceGone;
            return outcome;
    }
    return outcome;
}

void SimSensor::closeSession(WINBIO_SESSION_HANDLE session) {
    sessions_.erase(session);
}

}  // namespace winbio_standin
