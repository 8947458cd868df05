// The service's settings.
#include <gtest/gtest.h>

#include "winbio/config.h"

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
         "RIDGESCAN_SIM: cannot parse step 'jump'; the steps are finger, finger:WxH, nosample, "
         "bad:N, fail:0xHHHHHHHH, open-fail:0xHHHHHHHH, truncated:WxH"},
        {nullptr, nullptr, "soon", "RIDGESCAN_SIM_DELAY_MS=soon is not a number"},
    };
    for (const Case& c : cases) {
        SensorChoice choice = makeSensor(c.sensor, c.script, c.delay);
        EXPECT_EQ(choice.sensor, nullptr);
        EXPECT_NE(choice.error.find(c.reason), std::string::npos) << choice.error;
        BiometricService s(std::move(choice.sensor), choice.error, choice.status);
        ULONG h = 9;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(s.openSession(8, 1, 1, nullptr, 0,
                                reinterpret_cast<const GUID*>(std::uintptr_t{1}), &h),
                  kInvalidArg);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.reason), std::string::npos);
        EXPECT_EQ(h, 0u);
    }
    EXPECT_NE(makeSensor("sim", nullptr, nullptr).sensor, nullptr);
}

}  // namespace
