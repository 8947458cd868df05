// The service behind the four operations: its checks and its books.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "ridgescan/platform_api.h"
#include "winbio/config.h"
#include "winbio/sample_record.h"
#include "winbio/sensor.h"
#include "winbio/service.h"

namespace {

using namespace winbio_standin;

class ServiceTest : public ::testing::Test {
  protected:
    BiometricService make(const char* script) {
        SensorChoice choice = makeSensor(nullptr, script, "0");
        return BiometricService(std::move(choice.sensor), choice.error);
    }
    static HRESULT open(BiometricService& s, ULONG& handle) {
        return s.openSession(8, 1, 1, nullptr, 0, reinterpret_cast<const GUID*>(std::uintptr_t{1}),
                             &handle);
    }
    struct Capture {
        HRESULT status;
        ULONG unit;
        WINBIO_BIR* sample;
        SIZE_T size;
        ULONG reject;
    };
    static Capture capture(BiometricService& s, ULONG handle) {
        Capture c{};
        c.status = s.captureSample(handle, 0, 0x20, &c.unit, &c.sample, &c.size, &c.reject);
        return c;
    }
};

TEST_F(ServiceTest, ScriptDrivesEachCycleThenTheSensorIsGone) {
    BiometricService s = make(
        "finger:4x3,nosample,bad:9,fail:0x80004005,open-fail:0x80098003,"
        "truncated:8x8,blank:3x2");
    ULONG h = 0;
    ASSERT_EQ(open(s, h), 0);
    EXPECT_NE(h, 0u);
    Capture c = capture(s, h);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.unit, 1u);
    ASSERT_NE(c.sample, nullptr);
    EXPECT_EQ(c.size, kImageStart + 12);
    EXPECT_EQ(s.free(c.sample), 0);
    EXPECT_EQ(s.closeSession(h), 0);

    ASSERT_EQ(open(s, h), 0);
    c = capture(s, h);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.sample, nullptr);
    s.closeSession(h);

    ASSERT_EQ(open(s, h), 0);
    c = capture(s, h);
    EXPECT_EQ(static_cast<std::uint32_t>(c.status), 0x80098008u);
    EXPECT_EQ(c.reject, 9u);
    EXPECT_EQ(c.sample, nullptr);
    s.closeSession(h);

    ASSERT_EQ(open(s, h), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(capture(s, h).status), 0x80004005u);
    s.closeSession(h);

    ULONG refused = 77;
    EXPECT_EQ(static_cast<std::uint32_t>(open(s, refused)), 0x80098003u);
    EXPECT_EQ(refused, 0u);

    ASSERT_EQ(open(s, h), 0);
    c = capture(s, h);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.size, kImageStart + 32);
    s.free(c.sample);
    s.closeSession(h);

    ASSERT_EQ(open(s, h), 0);
    c = capture(s, h);
    EXPECT_EQ(c.status, 0);
    ASSERT_EQ(c.size, kImageStart + 6);
    const auto* image = reinterpret_cast<const std::uint8_t*>(c.sample) + kImageStart;
    EXPECT_EQ(std::vector<std::uint8_t>(image, image + 6), std::vector<std::uint8_t>(6, 0xff));
    s.free(c.sample);
    s.closeSession(h);

    ASSERT_EQ(open(s, h), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(capture(s, h).status), 0x8007048Fu);
    s.closeSession(h);

    EXPECT_EQ(s.books().sessionsOpened, 7u);
    EXPECT_EQ(s.books().sessionsClosed, 7u);
    EXPECT_EQ(s.books().samplesHandedOut, 3u);
    EXPECT_EQ(s.books().samplesFreed, 3u);
    EXPECT_EQ(s.booksLine(), "books: 7 sessions opened, 7 closed; 3 samples handed out, 3 freed");
}

TEST_F(ServiceTest, ChecksArgumentsAndHandles) {
    BiometricService s = make("finger*3");
    ULONG h = 0;
    const auto* db = reinterpret_cast<const GUID*>(std::uintptr_t{1});
    EXPECT_EQ(s.openSession(1, 1, 1, nullptr, 0, db, &h), kInvalidArg);  // not a finger
    EXPECT_EQ(s.openSession(8, 2, 1, nullptr, 0, db, &h), kInvalidArg);  // not the system pool
    EXPECT_EQ(s.openSession(8, 1, 0, nullptr, 0, db, &h), kInvalidArg);  // not raw
    EXPECT_EQ(s.openSession(8, 1, 1, nullptr, 0, nullptr, &h), kInvalidArg);
    EXPECT_EQ(capture(s, 12345).status, kBadHandle);
    ASSERT_EQ(open(s, h), 0);
    Capture c{};
    EXPECT_EQ(s.captureSample(h, 0, 0, &c.unit, &c.sample, &c.size, &c.reject), kInvalidArg);
    s.closeSession(h);
    EXPECT_EQ(capture(s, h).status, kBadHandle);  // closed handles are bad too
}

TEST(ServiceDeathTest, MisuseEndsTheProcessWithAReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [](auto&& misuse) {
        BiometricService s(makeSensor(nullptr, "finger:2x2", "0").sensor, "");
        misuse(s);
    };
    EXPECT_EXIT(run([](BiometricService& s) {
                    int local = 0;
                    s.free(&local);
                }),
                ::testing::ExitedWithCode(3), "not a sample this service handed out");
    EXPECT_EXIT(run([](BiometricService& s) {
                    ULONG h = 0;
                    s.openSession(8, 1, 1, nullptr, 0,
                                  reinterpret_cast<const GUID*>(std::uintptr_t{1}), &h);
                    ULONG unit = 0;
                    WINBIO_BIR* sample = nullptr;
                    SIZE_T size = 0;
                    ULONG reject = 0;
                    s.captureSample(h, 0, 0x20, &unit, &sample, &size, &reject);
                    s.free(sample);
                    s.free(sample);
                }),
                ::testing::ExitedWithCode(3), "already freed");
    EXPECT_EXIT(run([](BiometricService& s) { s.closeSession(5); }), ::testing::ExitedWithCode(3),
                "no such session is open");
}

}  // namespace
