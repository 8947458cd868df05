/*
 * Reads the service's settings and picks the sensor that serves the run. makeSensor first drops
 * blank settings, then takes one of two ways: to the real readers through a factory, with
 * RIDGESCAN_READER narrowing them, or to the simulated sensor with its script and delay. A setting
 * that cannot be used ends in a SensorChoice carrying an error text, while one that merely does
 * not apply is reported and ignored. service() runs this once and keeps the result for the life of
 * the process.
 */
#include "winbio/config.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "winbio/diagnostics.h"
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
    "truncated:WxH, blank:WxH, wait, each optionally followed by *N; a step with an image may "
    "declare /Nppi, /Nppcm, /scanNppi, /Nbit, /Nviews or a compression (/wsq, /jpeg, "
    "/jpeg2000, /png, /bitpacked)";

// An empty setting is an unset one; so is one of white space alone, which is said, as a user
// who typed it may have meant something by it.
const char* setting(const char* name, const char* value) {
    if (value == nullptr || *value == '\0') {
        return nullptr;
    }
    const std::string_view text = value;
    if (text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) {
        printDiagnostic(std::string(name) + " holds only white space: it counts as unset");
        return nullptr;
    }
    // The value is passed on untrimmed, so " sim" is not the same setting as "sim".
    return value;
}

// Says that a setting given is not used, and why.
void sayNotUsed(const char* name, const char* value, const char* why) {
    printDiagnostic(std::string(name) + "=" + value + " " + why + ": it is not used");
}

// Four hexadecimal digits, exactly.
std::optional<std::uint16_t> hex16(std::string_view text) {
    std::uint16_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The length test refuses short forms such as "8ff", and the end test refuses a text that is
    // only partly digits: "0x8f" stops at the x. Four digits cannot overflow 16 bits.
    if (text.size() != 4 || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

bool isDriverName(std::string_view text) {
    // Capitals are refused, so "AES3500" is not a driver's name here. The ranges are written out
    // to stay independent of the locale.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace

ReaderChoice parseReaderChoice(const char* setting) {
    ReaderChoice choice;
    if (setting == nullptr || *setting == '\0') {
        return choice;
    }
    const std::string_view text = setting;
    const std::size_t colon = text.find(':');
    // A colon commits the text to being USB ids: "08ff:5731" gives 0x08ff and 0x5731, while
    // "8ff:5731" falls through to Unusable and is not tried as a driver's name.
    if (colon != std::string_view::npos) {
        const auto vendor = hex16(text.substr(0, colon));
        const auto product = hex16(text.substr(colon + 1));
        if (vendor && product) {
            choice.kind = ReaderChoice::Kind::UsbId;
            choice.vendor = *vendor;
            choice.product = *product;
            return choice;
        }
    } else if (isDriverName(text)) {
        choice.kind = ReaderChoice::Kind::Driver;
        choice.driver = text;
        return choice;
    }
    choice.kind = ReaderChoice::Kind::Unusable;
    return choice;
}

bool readerChosen(const ReaderChoice& choice, std::string_view driver,
                  const std::optional<UsbId>& usb) {
    switch (choice.kind) {
        case ReaderChoice::Kind::Every:
            return true;
        case ReaderChoice::Kind::Driver:
            return driver == choice.driver;
        case ReaderChoice::Kind::UsbId:
            // A reader whose USB ids are not known never matches a choice made by ids.
            return usb && usb->vendor == choice.vendor && usb->product == choice.product;
        case ReaderChoice::Kind::Unusable:
            break;
    }
    return false;
}

FprintFactory builtFprint() {
    return fprintSupported() ? makeFprintSensor : nullptr;
}

SensorChoice makeSensor(const char* sensorName, const char* script, const char* delayMs,
                        const char* reader, FprintFactory fprint) {
    SensorChoice choice;
    sensorName = setting("RIDGESCAN_SENSOR", sensorName);
    script = setting("RIDGESCAN_SIM", script);
    delayMs = setting("RIDGESCAN_SIM_DELAY_MS", delayMs);
    reader = setting("RIDGESCAN_READER", reader);
    // A script or a delay is for the simulated sensor: it is asked for. Nothing asked for, the
    // readers serve, as the system pool does on Windows.
    const bool simAsked = script != nullptr || delayMs != nullptr;
    // With RIDGESCAN_SENSOR unset, a script or a delay alone is enough to choose "sim". A
    // RIDGESCAN_SENSOR that is set wins over both.
    std::string_view name = simAsked ? "sim" : "fprint";
    if (sensorName != nullptr) {
        name = sensorName;
    }
    if (name == "fprint" && fprint != nullptr) {
        constexpr const char* kForTheSim =
            "is for the simulated sensor, and RIDGESCAN_SENSOR=fprint asks for the readers";
        // A script or delay can be present here only if RIDGESCAN_SENSOR named fprint outright,
        // since either one would otherwise have made the name "sim". That is why the message can
        // cite that setting.
        if (script != nullptr) {
            sayNotUsed("RIDGESCAN_SIM", script, kForTheSim);
        }
        if (delayMs != nullptr) {
            sayNotUsed("RIDGESCAN_SIM_DELAY_MS", delayMs, kForTheSim);
        }
        const ReaderChoice wanted = parseReaderChoice(reader);
        // An unusable choice is an error and does not fall back to every reader, so a mistyped
        // setting cannot open a reader the user did not mean.
        if (wanted.kind == ReaderChoice::Kind::Unusable) {
            choice.error = "RIDGESCAN_READER=" + std::string(reader) +
                           " names no reader: give a libfprint driver's name (aes3500) or a USB "
                           "vendor:product in hexadecimal (08ff:5731)";
            choice.status = kDeviceGone;
            return choice;
        }
        return fprint(wanted, reader != nullptr ? reader : "");
    }
    // Reached only when there is no factory: with nothing set the name is "fprint", which the
    // branch above takes if it can. An outright RIDGESCAN_SENSOR=fprint goes on to the next error
    // instead, and that one leaves the status at its default.
    if (sensorName == nullptr && !simAsked) {
        choice.error =
            "this build has no libfprint, so it serves no reader: install libfprint-2-dev, "
            "libglib2.0-dev and libgusb-dev, then configure and build again; "
            "RIDGESCAN_SENSOR=sim runs the simulated sensor, whose fingers are made up";
        choice.status = kDeviceGone;
        return choice;
    }
    if (name != "sim") {
        choice.error = "RIDGESCAN_SENSOR=" + std::string(name) +
                       " is not a sensor this build can serve (it serves: sim" +
                       (fprint != nullptr ? ", fprint)"
                                          : "; fprint needs libfprint: install libfprint-2-dev, "
                                            "libglib2.0-dev and libgusb-dev, then configure and "
                                            "build again)");
        return choice;
    }
    unsigned delay = kDefaultDelayMs;
    if (delayMs != nullptr) {
        const std::string_view text = delayMs;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), delay);
        // The whole text must be a number that fits: "250ms" stops early, "-5" has no digits to an
        // unsigned parse, and too large a value sets ec. Without the setting, the default delay
        // stands.
        if (ec != std::errc{} || end != text.data() + text.size()) {
            choice.error =
                "RIDGESCAN_SIM_DELAY_MS=" + std::string(text) + " is not a number of milliseconds";
            return choice;
        }
    }
    // The script is checked in full before anything is announced, so the notice below appears only
    // for a run the simulated sensor really serves.
    SimScriptParse parsed = parseSimScript(script != nullptr ? script : kDefaultScript);
    if (!parsed.ok) {
        choice.error = "RIDGESCAN_SIM: cannot parse step '" + parsed.badStep + "': " + parsed.why +
                       "; the steps are " + kScriptSteps;
        return choice;
    }
    // Its fingers must never pass for a reader's in a data set.
    printDiagnostic(
        "the simulated sensor serves this run: its fingers are made up, and are no reader's "
        "(RIDGESCAN_SENSOR=sim, RIDGESCAN_SIM or RIDGESCAN_SIM_DELAY_MS asked for it)");
    if (reader != nullptr) {
        sayNotUsed("RIDGESCAN_READER", reader,
                   "picks one of the readers, and the simulated sensor serves this run instead");
    }
    choice.sensor = std::make_unique<SimSensor>(std::move(parsed.entries), delay);
    return choice;
}

BiometricService& service() {
    // A local static is initialized once, even if several threads make the first call, so later
    // changes to the environment have no effect. A failed choice still makes a service, which is
    // handed the error and status.
    static BiometricService instance = [] {
        SensorChoice choice =
            makeSensor(std::getenv("RIDGESCAN_SENSOR"), std::getenv("RIDGESCAN_SIM"),
                       std::getenv("RIDGESCAN_SIM_DELAY_MS"), std::getenv("RIDGESCAN_READER"));
        return BiometricService(std::move(choice.sensor), choice.error, choice.status);
    }();
    return instance;
}

}  // namespace winbio_standin
