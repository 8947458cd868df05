// The service's settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ridgescan/platform_api.h"
#include "winbio/config.h"
#include "winbio/sensor.h"
#include "winbio/service.h"

namespace {

using namespace winbio_standin;

TEST(ServiceConfig, UnservableSettingsRefuseEveryOpenWithAReason) {
    struct Case {
        const char* sensor;
        const char* script;
        const char* delay;
        const char* reason;
    };
    const Case cases[] = {
        {"usb", nullptr, nullptr, "RIDGESCAN_SENSOR=usb is not a sensor this build can serve"},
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
        SensorChoice choice = makeSensor(c.sensor, c.script, c.delay);
        EXPECT_EQ(choice.sensor, nullptr);
        BiometricService s(std::move(choice.sensor), choice.error, choice.status);
        ULONG h = 9;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(s.openSession(8, 1, 1, nullptr, 0,
                                reinterpret_cast<const GUID*>(std::uintptr_t{1}), &h),
                  kInvalidArg);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        // One line, nothing a terminal would act on.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
        EXPECT_EQ(h, 0u);
    }
    EXPECT_NE(makeSensor("sim", nullptr, nullptr).sensor, nullptr);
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
