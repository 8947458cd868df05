// The service's settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

}  // namespace
