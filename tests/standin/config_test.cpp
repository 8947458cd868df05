// The service's settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ridgescan/platform_api.h"
#include "winbio/config.h"
#include "winbio/sensor.h"
#include "winbio/service.h"
#include "winbio/sim_sensor.h"

namespace {

using namespace winbio_standin;

// Stands for libfprint's readers in the table below, which runs the choice as both builds make
// it: with libfprint and without.
class ReadersStandIn : public Sensor {
  public:
    std::vector<UnitDescription> units() override { return {}; }
    HRESULT openSession(WINBIO_SESSION_HANDLE) override { return kOk; }
    CaptureOutcome capture(WINBIO_SESSION_HANDLE) override { return {}; }
    void closeSession(WINBIO_SESSION_HANDLE) override {}
};

SensorChoice readersStandIn(const ReaderChoice& /*wanted*/, const std::string& /*setting*/) {
    SensorChoice choice;
    choice.sensor = std::make_unique<ReadersStandIn>();
    return choice;
}

// What serves, as a session open shows it, and all that is said on standard error from the
// choice to that open.
struct Served {
    const char* sensor;  // "readers", "sim" or "none"
    HRESULT status;
    std::string err;
};

Served serve(const char* sensorName, const char* script, const char* delay, FprintFactory fprint,
             const char* reader = nullptr) {
    ::testing::internal::CaptureStderr();
    SensorChoice choice = makeSensor(sensorName, script, delay, reader, fprint);
    const char* sensor = "none";
    if (dynamic_cast<ReadersStandIn*>(choice.sensor.get()) != nullptr) {
        sensor = "readers";
    } else if (dynamic_cast<SimSensor*>(choice.sensor.get()) != nullptr) {
        sensor = "sim";
    }
    HRESULT status = 0;
    {
        BiometricService s(std::move(choice.sensor), choice.error, choice.status);
        ULONG h = 0;
        status = s.openSession(8, 1, 1, nullptr, 0,
                               reinterpret_cast<const GUID*>(std::uintptr_t{1}), &h);
        if (status >= 0) {
            s.closeSession(h);
        }
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    err.erase(err.find("winbio: books: "));  // the service's last line, whatever served
    return {sensor, status, err};
}

// The real readers serve unless the simulated sensor is asked for, by name or by a setting of
// its own; a build without libfprint has no reader to serve, and says so. Every run on the
// simulated sensor says, before its first prompt, that its fingers are made up. A setting that
// the sensor serving does not use is said, and so is one of white space alone, which counts as
// unset.
TEST(ServiceConfig, TheReadersServeUnlessTheSimulatedSensorIsAskedFor) {
    const std::string madeUp =
        "winbio: the simulated sensor serves this run: its fingers are made up, and are no "
        "reader's (RIDGESCAN_SENSOR=sim, RIDGESCAN_SIM or RIDGESCAN_SIM_DELAY_MS asked for it)\n";
    const std::string noLibfprint =
        "winbio: this build has no libfprint, so it serves no reader: install libfprint-2-dev, "
        "libglib2.0-dev and libgusb-dev, then configure and build again; RIDGESCAN_SENSOR=sim "
        "runs the simulated sensor, whose fingers are made up\n";
    const std::string fprintNeeded =
        " is not a sensor this build can serve (it serves: sim; fprint needs libfprint: install "
        "libfprint-2-dev, libglib2.0-dev and libgusb-dev, then configure and build again)\n";
    const HRESULT invalid = kInvalidArg;
    const std::string scriptNotUsed =
        "winbio: RIDGESCAN_SIM=finger is for the simulated sensor, and RIDGESCAN_SENSOR=fprint "
        "asks for the readers: it is not used\n"
        "winbio: RIDGESCAN_SIM_DELAY_MS=0 is for the simulated sensor, and RIDGESCAN_SENSOR=fprint "
        "asks for the readers: it is not used\n";
    const std::string readerNotUsed =
        "winbio: RIDGESCAN_READER=aes3500 picks one of the readers, and the simulated sensor "
        "serves this run instead: it is not used\n";
    const std::string blankScript =
        "winbio: RIDGESCAN_SIM holds only white space: it counts as unset\n";
    const std::string blankReader =
        "winbio: RIDGESCAN_READER holds only white space: it counts as unset\n";
    struct Case {
        const char* name;
        const char* sensor;
        const char* script;
        const char* delay;
        Served withLibfprint;
        Served without;
        const char* reader = nullptr;
    };
    const Case cases[] = {
        {"no setting",
         nullptr,
         nullptr,
         nullptr,
         {"readers", kOk, ""},
         {"none", kDeviceGone, noLibfprint}},
        {"settings given empty",
         "",
         "",
         "",
         {"readers", kOk, ""},
         {"none", kDeviceGone, noLibfprint}},
        {"sim", "sim", nullptr, nullptr, {"sim", kOk, madeUp}, {"sim", kOk, madeUp}},
        {"fprint",
         "fprint",
         nullptr,
         nullptr,
         {"readers", kOk, ""},
         {"none", invalid, "winbio: RIDGESCAN_SENSOR=fprint" + fprintNeeded}},
        {"a script", nullptr, "finger*2", nullptr, {"sim", kOk, madeUp}, {"sim", kOk, madeUp}},
        {"a delay alone", nullptr, nullptr, "0", {"sim", kOk, madeUp}, {"sim", kOk, madeUp}},
        {"fprint named, a script and a delay beside it",
         "fprint",
         "finger",
         "0",
         {"readers", kOk, scriptNotUsed},
         {"none", invalid, "winbio: RIDGESCAN_SENSOR=fprint" + fprintNeeded}},
        {"sim named, a reader beside it",
         "sim",
         nullptr,
         nullptr,
         {"sim", kOk, madeUp + readerNotUsed},
         {"sim", kOk, madeUp + readerNotUsed},
         "aes3500"},
        // Unset, they pick every reader and are not said as unused.
        {"a reader setting of white space",
         nullptr,
         nullptr,
         nullptr,
         {"readers", kOk, blankReader},
         {"none", kDeviceGone, blankReader + noLibfprint},
         " \t"},
        {"sim named, an empty reader setting beside it",
         "sim",
         nullptr,
         nullptr,
         {"sim", kOk, madeUp},
         {"sim", kOk, madeUp},
         ""},
        {"a script of white space",
         nullptr,
         " \t",
         nullptr,
         {"readers", kOk, blankScript},
         {"none", kDeviceGone, blankScript + noLibfprint}},
        {"an unknown name",
         "usb",
         nullptr,
         nullptr,
         {"none", invalid,
          "winbio: RIDGESCAN_SENSOR=usb is not a sensor this build can serve (it serves: sim, "
          "fprint)\n"},
         {"none", invalid, "winbio: RIDGESCAN_SENSOR=usb" + fprintNeeded}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::pair<const char*, const Served*> builds[] = {
            {"with libfprint", &c.withLibfprint}, {"without libfprint", &c.without}};
        for (const auto& [build, expected] : builds) {
            SCOPED_TRACE(build);
            const Served served = serve(
                c.sensor, c.script, c.delay,
                expected == &c.withLibfprint ? readersStandIn : FprintFactory{nullptr}, c.reader);
            EXPECT_STREQ(served.sensor, expected->sensor);
            EXPECT_EQ(served.status, expected->status);
            EXPECT_EQ(served.err, expected->err);
        }
    }
}

TEST(ServiceConfig, UnservableSettingsRefuseEveryOpenWithAReason) {
    struct Case {
        const char* sensor;
        const char* script;
        const char* delay;
        const char* reason;
    };
    const Case cases[] = {
        {nullptr, "finger,jump", nullptr,
         "RIDGESCAN_SIM: cannot parse step 'jump': 'jump' is not a step; the steps are finger, "
         "finger:WxH, nosample, bad:N, fail:0xHHHHHHHH, open-fail:0xHHHHHHHH, truncated:WxH, "
         "blank:WxH"},
        // A setting's value reaches the terminal with its control characters escaped.
        {"\x1b]0;owned\x07\x1b[2J", nullptr, nullptr,
         "RIDGESCAN_SENSOR=\\x1b]0;owned\\x07\\x1b[2J is not a sensor"},
        {nullptr, "finger:\x1b[31m1x1\n", nullptr,
         "cannot parse step 'finger:\\x1b[31m1x1\\n': '\\x1b[31m1' is not a width"},
        {nullptr, nullptr, "soon", "RIDGESCAN_SIM_DELAY_MS=soon is not a number"},
    };
    for (const Case& c : cases) {
        const Served served = serve(c.sensor, c.script, c.delay, readersStandIn);
        EXPECT_STREQ(served.sensor, "none");
        EXPECT_EQ(served.status, kInvalidArg);
        EXPECT_NE(served.err.find(c.reason), std::string::npos) << served.err;
        // One line, nothing a terminal would act on.
        EXPECT_EQ(std::count(served.err.begin(), served.err.end(), '\n'), 1) << served.err;
        EXPECT_EQ(served.err.find('\x1b'), std::string::npos) << served.err;
    }
}

// RIDGESCAN_READER: a driver's name or a USB vendor:product picks the readers it names; anything
// else names no reader at all (and so never falls back to every reader).
TEST(ServiceConfig, TheReaderSettingPicksByDriverOrUsbIds) {
    using Kind = ReaderChoice::Kind;
    const UsbId aes3500{0x08ff, 0x5731};
    struct Case {
        const char* setting;
        Kind kind;
        bool picksAes3500;  // driver aes3500, USB 08ff:5731
        bool picksVirtual;  // driver virtual_image, no USB ids
    };
    const Case cases[] = {
        {nullptr, Kind::Every, true, true},           {"", Kind::Every, true, true},
        {"aes3500", Kind::Driver, true, false},       {"virtual_image", Kind::Driver, false, true},
        {"elan", Kind::Driver, false, false},         {"08ff:5731", Kind::UsbId, true, false},
        {"08FF:5731", Kind::UsbId, true, false},      {"08ff:5732", Kind::UsbId, false, false},
        {"08ff:57", Kind::Unusable, false, false},    {"8ff:5731", Kind::Unusable, false, false},
        {"08ff:5731x", Kind::Unusable, false, false}, {"08ff:+731", Kind::Unusable, false, false},
        {"AES3500", Kind::Unusable, false, false},    {"aes3500 ", Kind::Unusable, false, false},
        {"../aes3500", Kind::Unusable, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "unset");
        const ReaderChoice choice = parseReaderChoice(c.setting);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(readerChosen(choice, "aes3500", aes3500), c.picksAes3500);
        EXPECT_EQ(readerChosen(choice, "virtual_image", std::nullopt), c.picksVirtual);
    }
}

}  // namespace
