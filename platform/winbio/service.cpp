#include "service.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fingerprint.h"
#include "fprint_sensor.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace winbio_standin {
namespace {

constexpr unsigned kDefaultDelayMs = 250;
constexpr WINBIO_UNIT_ID kSimUnit = 1;
constexpr const char* kDefaultScript = "finger*5";

void say(const std::string& line) {
    std::fprintf(stderr, "winbio: %s\n", line.c_str());
    std::fflush(stderr);
}

// A record with a generated finger, `stored` of its width * height image bytes present.
CaptureOutcome fingerOutcome(std::uint64_t swipe, std::uint16_t width, std::uint16_t height,
                             std::size_t stored) {
    CaptureOutcome outcome;
    outcome.unitId = kSimUnit;
    outcome.sample = makeSampleRecord(width, height, stored);
    if (!outcome.sample.bytes) {
        outcome.status = kOutOfMemory;
        return outcome;
    }
    generateFingerprint(swipe, width, height, outcome.sample.image, stored);
    return outcome;
}

}  // namespace

void sleepMilliseconds(unsigned ms) {
    if (ms == 0) {
        return;
    }
#ifdef _WIN32
    Sleep(ms);
#else
    timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0) {
    }
#endif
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
            return fingerOutcome(swipes_++, width, height, pixels);
        case SimStep::Kind::Truncated:
            return fingerOutcome(swipes_++, width, height, pixels / 2);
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
    }
    return outcome;
}

void SimSensor::closeSession(WINBIO_SESSION_HANDLE session) {
    sessions_.erase(session);
}

BiometricService::BiometricService(std::unique_ptr<Sensor> sensor, std::string configError,
                                   HRESULT configStatus)
    : sensor_(std::move(sensor)),
      configError_(std::move(configError)),
      configStatus_(configStatus) {}

BiometricService::~BiometricService() {
    say(booksLine());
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
    say(message);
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
        say(configError_);
        return configStatus_;
    }
    const bool defaultDatabase = reinterpret_cast<std::uintptr_t>(databaseId) == 1;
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

SensorChoice makeSensor(const char* sensorName, const char* script, const char* delayMs) {
    SensorChoice choice;
    const std::string_view name = sensorName != nullptr ? sensorName : "sim";
    if (name == "fprint" && fprintSupported()) {
        return makeFprintSensor();
    }
    if (name != "sim") {
        choice.error = "RIDGESCAN_SENSOR=" + std::string(name) +
                       " is not a sensor this build can serve (it serves: sim" +
                       (fprintSupported() ? ", fprint)" : "; fprint needs libfprint)");
        return choice;
    }
    unsigned delay = kDefaultDelayMs;
    if (delayMs != nullptr) {
        const std::string_view text = delayMs;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), delay);
        if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
            choice.error =
                "RIDGESCAN_SIM_DELAY_MS=" + std::string(text) + " is not a number of milliseconds";
            return choice;
        }
    }
    SimScriptParse parsed = parseSimScript(script != nullptr ? script : kDefaultScript);
    if (!parsed.ok) {
        choice.error = "RIDGESCAN_SIM: cannot parse step '" + parsed.badStep + "'";
        return choice;
    }
    choice.sensor = std::make_unique<SimSensor>(std::move(parsed.entries), delay);
    return choice;
}

BiometricService& service() {
    static BiometricService instance = [] {
        SensorChoice choice =
            makeSensor(std::getenv("RIDGESCAN_SENSOR"), std::getenv("RIDGESCAN_SIM"),
                       std::getenv("RIDGESCAN_SIM_DELAY_MS"));
        return BiometricService(std::move(choice.sensor), choice.error, choice.status);
    }();
    return instance;
}

}  // namespace winbio_standin
