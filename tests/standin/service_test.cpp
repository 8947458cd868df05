// The service behind the operations: its checks and its books.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ridgescan/platform_api.h"
#include "winbio/config.h"
#include "winbio/sample_record.h"
#include "winbio/sensor.h"
#include "winbio/service.h"

namespace {

using namespace winbio_standin;

// A test makes a service from a script, then opens, captures, frees and closes through these
// helpers. The service is a local of the test, so its books start at zero each time.
class ServiceTest : public ::testing::Test {
  protected:
    // The sensor is moved into the service, which owns it from then on; the error that came with
    // the choice is passed along.
    BiometricService make(const char* script) {
        SensorChoice choice = makeSensor(nullptr, script, "0");
        return BiometricService(std::move(choice.sensor), choice.error);
    }
    // Arguments the service accepts, so that a failure comes from the script's step. The database
    // is the pointer value 1, a marker and not an address to read from; a null there is refused,
    // as ChecksArgumentsAndHandles shows.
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
        // Zeroed first, so a field the call leaves alone reads as 0 or null instead of stack
        // contents.
        Capture c{};
        c.status = s.captureSample(handle, 0, 0x20, &c.unit, &c.sample, &c.size, &c.reject);
        return c;
    }
};

// The order of the calls follows the script: a session's one capture uses up one step, except that
// open-fail is used up by the open itself. An added or missing call would shift every later
// expectation.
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
    // 4x3 is 12 pixels of one byte each, after the kImageStart bytes that come before the image.
    EXPECT_EQ(c.size, kImageStart + 12);
    EXPECT_EQ(s.free(c.sample), 0);
    EXPECT_EQ(s.closeSession(h), 0);

    ASSERT_EQ(open(s, h), 0);
    c = capture(s, h);
    EXPECT_EQ(c.status, 0);
    // Success without a sample: callers must test the pointer and not just the status. Nothing was
    // handed out, so there is nothing to free.
    EXPECT_EQ(c.sample, nullptr);
    s.closeSession(h);

    ASSERT_EQ(open(s, h), 0);
    c = capture(s, h);
    // HRESULT is signed and a failure is negative, so it is cast before the comparison with the
    // unsigned literal. The 9 of bad:9 arrives as the reject detail.
    EXPECT_EQ(static_cast<std::uint32_t>(c.status), 0x80098008u);
    EXPECT_EQ(c.reject, 9u);
    EXPECT_EQ(c.sample, nullptr);
    s.closeSession(h);

    ASSERT_EQ(open(s, h), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(capture(s, h).status), 0x80004005u);
    s.closeSession(h);

    // Starts at 77 so that the 0 expected afterwards shows the refused open wrote the handle. No
    // session came of it, so none is closed.
    ULONG refused = 77;
    EXPECT_EQ(static_cast<std::uint32_t>(open(s, refused)), 0x80098003u);
    EXPECT_EQ(refused, 0u);

    ASSERT_EQ(open(s, h), 0);
    c = capture(s, h);
    EXPECT_EQ(c.status, 0);
    // The step claims 8x8, 64 pixels, but the record carries half of them, 32 bytes.
    EXPECT_EQ(c.size, kImageStart + 32);
    s.free(c.sample);
    s.closeSession(h);

    ASSERT_EQ(open(s, h), 0);
    c = capture(s, h);
    EXPECT_EQ(c.status, 0);
    // ASSERT, because the next lines read six bytes behind the header.
    ASSERT_EQ(c.size, kImageStart + 6);
    const auto* image = reinterpret_cast<const std::uint8_t*>(c.sample) + kImageStart;
    EXPECT_EQ(std::vector<std::uint8_t>(image, image + 6), std::vector<std::uint8_t>(6, 0xff));
    s.free(c.sample);
    s.closeSession(h);

    ASSERT_EQ(open(s, h), 0);
    // All seven steps are used up. Opening still works; it is the capture that reports the sensor
    // gone, and the session has to be closed like any other.
    EXPECT_EQ(static_cast<std::uint32_t>(capture(s, h).status), 0x8007048Fu);
    s.closeSession(h);

    // Eight opens were tried and the refused one does not count. The three samples are those of
    // finger, truncated and blank; the other steps handed out none.
    EXPECT_EQ(s.books().sessionsOpened, 7u);
    EXPECT_EQ(s.books().sessionsClosed, 7u);
    EXPECT_EQ(s.books().samplesHandedOut, 3u);
    EXPECT_EQ(s.books().samplesFreed, 3u);
    // With everything returned the line ends here; the "still open" part appears when something is
    // outstanding, as in ListsItsUnitsAndKeepsBooksOfTheArrays.
    EXPECT_EQ(s.booksLine(),
              "books: 7 sessions opened, 7 closed; 3 samples handed out, 3 freed; 0 unit lists "
              "handed out, 0 freed");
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
    // The handle is good here, so the refusal is due to the flags of 0 in place of the usual 0x20.
    EXPECT_EQ(s.captureSample(h, 0, 0, &c.unit, &c.sample, &c.size, &c.reject), kInvalidArg);
    s.closeSession(h);
    EXPECT_EQ(capture(s, h).status, kBadHandle);  // closed handles are bad too
}

std::u16string text(const WINBIO_STRING& s) {
    std::u16string out;
    // Bounded by the array's length as well as the terminator, so a text without one is not read
    // past its end.
    for (std::size_t i = 0; i < WINBIO_MAX_STRING_LEN && s[i] != 0; ++i) {
        out += s[i];
    }
    return out;
}

// The units are listed as the platform lists them: an array of the service's own, counted in its
// books like a sample and freed with WinBioFree; none where no sensor serves. The simulated sensor
// says it is simulated.
TEST_F(ServiceTest, ListsItsUnitsAndKeepsBooksOfTheArrays) {
    BiometricService s = make("finger");
    WINBIO_UNIT_SCHEMA* units = nullptr;
    // A value the service would not give for one sensor, so the 1 below must have been written by
    // the call.
    SIZE_T count = 7;
    ASSERT_EQ(s.enumBiometricUnits(8, &units, &count), kOk);
    ASSERT_EQ(count, 1u);
    ASSERT_NE(units, nullptr);
    EXPECT_EQ(units[0].UnitId, 1u);
    EXPECT_EQ(units[0].PoolType, WINBIO_POOL_SYSTEM);
    EXPECT_EQ(units[0].BiometricFactor, WINBIO_TYPE_FINGERPRINT);
    EXPECT_EQ(text(units[0].Manufacturer), u"ridgescan");
    EXPECT_EQ(text(units[0].Model), u"simulated sensor");
    EXPECT_NE(text(units[0].Description).find(u"made up"), std::u16string::npos);
    EXPECT_EQ(text(units[0].SerialNumber), u"");
    EXPECT_EQ(s.books().unitListsHandedOut, 1u);
    EXPECT_EQ(s.booksLine(),
              "books: 0 sessions opened, 0 closed; 0 samples handed out, 0 freed; 1 unit lists "
              "handed out, 0 freed; still open: 0 sessions, 0 samples, 1 unit lists");
    // The same free takes samples and unit lists; the service tells them apart by the address and
    // counts each in its own book.
    EXPECT_EQ(s.free(units), kOk);
    EXPECT_EQ(s.books().unitListsFreed, 1u);

    EXPECT_EQ(s.enumBiometricUnits(1, &units, &count), kInvalidArg);  // not a finger
    // The pointer still held the freed array before this call, so null shows that a refused call
    // clears its outputs too.
    EXPECT_EQ(units, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(s.enumBiometricUnits(8, nullptr, &count), kBadPointer);
    EXPECT_EQ(s.enumBiometricUnits(8, &units, nullptr), kBadPointer);

    // A service without a sensor still answers: listing succeeds with no units, although the
    // service was given a failure status. The count goes back to 7 so that the 0 must be written.
    BiometricService none(nullptr, "no sensor here", kDeviceGone);
    count = 7;
    EXPECT_EQ(none.enumBiometricUnits(8, &units, &count), kOk);
    EXPECT_EQ(units, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(none.books().unitListsHandedOut, 0u);
}

// The texts go over as UTF-16, each cut to its 255 code units and terminated, never in the middle
// of a character; a byte of UTF-8 that starts no character becomes U+FFFD.
TEST(UnitSchemas, TextsAreUtf16CutAndTerminated) {
    UnitDescription unit;
    unit.unitId = 4;
    // Characters of two, three and four UTF-8 bytes. The first two become one UTF-16 unit each,
    // the last a surrogate pair.
    unit.model = "M\xc3\xbcller \xe2\x80\xa8 \xf0\x9f\x91\x86";
    unit.description = std::string(300, 'd');
    // 254 units and a pair make 256, one more than fits. Cutting at 255 would leave half a pair,
    // so the whole character goes and 254 units remain.
    unit.manufacturer = std::string(254, 'm') + "\xf0\x9f\x91\x86";  // no room for the pair
    // Two literals, because a hex escape runs on through every hex digit: in one literal the b
    // would become part of \xff.
    unit.serialNumber =
        "a\xff"
        "b\xc3";  // a stray byte, one cut short
    unit.firmwareMajor = 3;
    unit.firmwareMinor = 1;
    WINBIO_UNIT_SCHEMA* schemas = makeUnitSchemas({unit});
    ASSERT_NE(schemas, nullptr);
    EXPECT_EQ(schemas[0].UnitId, 4u);
    EXPECT_EQ(text(schemas[0].Model), u"M\u00fcller \u2028 \U0001F446");
    EXPECT_EQ(text(schemas[0].Description), std::u16string(255, u'd'));
    EXPECT_EQ(schemas[0].Description[255], 0);
    EXPECT_EQ(text(schemas[0].Manufacturer), std::u16string(254, u'm'));
    EXPECT_EQ(text(schemas[0].SerialNumber), u"a\ufffdb\ufffd");
    EXPECT_EQ(text(schemas[0].DeviceInstanceId), u"");
    EXPECT_EQ(schemas[0].FirmwareVersion.MajorVersion, 3u);
    EXPECT_EQ(schemas[0].FirmwareVersion.MinorVersion, 1u);
    // Made without a service, so no books know this array; it comes from the C allocator and goes
    // back to it directly.
    std::free(schemas);
    EXPECT_EQ(makeUnitSchemas({}), nullptr);
}

TEST(ServiceDeathTest, MisuseEndsTheProcessWithAReason) {
    // In this style the child process runs the test binary afresh up to the statement, instead of
    // continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Called within EXPECT_EXIT, so the service is built and misused in the child, and each case
    // has new books.
    auto run = [](auto&& misuse) {
        BiometricService s(makeSensor(nullptr, "finger:2x2", "0").sensor, "");
        misuse(s);
    };
    EXPECT_EXIT(run([](BiometricService& s) {
                    int local = 0;
                    s.free(&local);
                }),
                ::testing::ExitedWithCode(3),
                "not a sample or a unit list this service handed out");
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
                    // The message differs from the one for an unknown pointer, so the service must
                    // still know the address after its first free.
                    s.free(sample);
                }),
                ::testing::ExitedWithCode(3), "already freed");
    EXPECT_EXIT(run([](BiometricService& s) { s.closeSession(5); }), ::testing::ExitedWithCode(3),
                "no such session is open");
    EXPECT_EXIT(run([](BiometricService& s) {
                    WINBIO_UNIT_SCHEMA* units = nullptr;
                    SIZE_T count = 0;
                    s.enumBiometricUnits(8, &units, &count);
                    s.free(units);
                    s.free(units);
                }),
                ::testing::ExitedWithCode(3), "already freed");
}

}  // namespace
