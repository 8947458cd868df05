#include "winbio/config.h"

#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "winbio/fprint_sensor.h"
#include "winbio/sensor.h"
#include "winbio/service.h"
#include "winbio/sim_script.h"
#include "winbio/sim_sensor.h"

namespace winbio_standin {
namespace {

constexpr unsigned kDefaultDelayMs = 250;
constexpr const char* kDefaultScript = "finger*5";
constexpr const char* kScriptSteps =
    "finger, finger:WxH, nosample, bad:N, fail:0xHHHHHHHH, open-fail:0xHHHHHHHH, "
    "truncated:WxH, blank:WxH, each optionally followed by *N";

// An empty setting is an unset one.
const char* setting(const char* value) {
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

SensorChoice makeSensor(const char* sensorName, const char* script, const char* delayMs,
                        const char* reader) {
    SensorChoice choice;
    sensorName = setting(sensorName);
    script = setting(script);
    delayMs = setting(delayMs);
    const std::string_view name = sensorName != nullptr ? sensorName : "sim";
    if (name == "fprint" && fprintSupported()) {
        return makeFprintSensor(setting(reader));
    }
    if (name != "sim") {
        choice.error = "RIDGESCAN_SENSOR=" + std::string(name) +
                       " is not a sensor this build can serve (it serves: sim" +
                       (fprintSupported() ? ", fprint)"
                                          : "; fprint needs libfprint: install libfprint-2-dev "
                                            "and libglib2.0-dev, then configure and build again)");
        return choice;
    }
    unsigned delay = kDefaultDelayMs;
    if (delayMs != nullptr) {
        const std::string_view text = delayMs;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), delay);
        if (ec != std::errc{} || end != text.data() + text.size()) {
            choice.error =
                "RIDGESCAN_SIM_DELAY_MS=" + std::string(text) + " is not a number of milliseconds";
            return choice;
        }
    }
    SimScriptParse parsed = parseSimScript(script != nullptr ? script : kDefaultScript);
    if (!parsed.ok) {
        choice.error = "RIDGESCAN_SIM: cannot parse step '" + parsed.badStep + "': " + parsed.why +
                       "; the steps are " + kScriptSteps;
        return choice;
    }
    choice.sensor = std::make_unique<SimSensor>(std::move(parsed.entries), delay);
    return choice;
}

BiometricService& service() {
    static BiometricService instance = [] {
        SensorChoice choice =
            makeSensor(std::getenv("RIDGESCAN_SENSOR"), std::getenv("RIDGESCAN_SIM"),
                       std::getenv("RIDGESCAN_SIM_DELAY_MS"), std::getenv("RIDGESCAN_READER"));
        return BiometricService(std::move(choice.sensor), choice.error, choice.status);
    }();
    return instance;
}

}  // namespace winbio_standin
