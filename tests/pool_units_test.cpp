/*
 * Checks the whole text describePoolUnits writes for the units a fake platform lists. Each table
 * row sets up the shared FakePlatform with a status and some unit schemas, runs the call with both
 * output streams captured, then compares the text and the platform calls made. The fake is one
 * object reached through get(), so its state must be reset before a row is loaded and again after
 * the last one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "app/pool_units.h"
#include "ridgescan/platform_api.h"
#include "tests/fake_platform.h"
#include "tests/test_support.h"

namespace {

using test_support::CerrCapture;
using test_support::CoutCapture;

// Copies `text` into a platform string, terminated only where it is shorter than the array.
void put(WINBIO_STRING& out, const std::u16string& text) {
    // Clearing the whole array first is what terminates a shorter text: "AES3500" fills 7 elements
    // and the other 249 stay zero.
    std::fill(std::begin(out), std::end(out), u'\0');
    // The smaller of the two lengths keeps the copy inside the array; a longer text would be cut
    // there.
    std::copy_n(text.begin(), std::min(text.size(), WINBIO_MAX_STRING_LEN), out);
}

// The defaults stand for values the platform leaves out: firmware 0.0, an empty instance id and
// sensor type 0 add nothing to the expected line, so a case names only what it is about.
WINBIO_UNIT_SCHEMA unit(ULONG id, const std::u16string& manufacturer, const std::u16string& model,
                        const std::u16string& description, const std::u16string& serial,
                        DWORD major = 0, DWORD minor = 0, const std::u16string& instance = u"",
                        ULONG sensor = 0) {
    // Value-initialised, so a member not set below reads as zero rather than as leftover memory.
    WINBIO_UNIT_SCHEMA schema{};
    schema.UnitId = id;
    schema.PoolType = WINBIO_POOL_SYSTEM;
    schema.BiometricFactor = WINBIO_TYPE_FINGERPRINT;
    schema.SensorSubType = sensor;
    put(schema.DeviceInstanceId, instance);
    put(schema.Manufacturer, manufacturer);
    put(schema.Model, model);
    put(schema.Description, description);
    put(schema.SerialNumber, serial);
    schema.FirmwareVersion = {major, minor};
    return schema;
}

// The units the platform lists are said once on standard error, a line each, with what it gives
// of each of them and nothing of what it leaves empty; its strings are read within their arrays,
// terminated or not, and made safe to print. A failure is said with its status. Nothing goes to
// standard output, and the platform's array is handed back once, whatever it answered.
TEST(PoolUnits, EachUnitIsSaidOnceWithWhatThePlatformGivesOfIt) {
    const std::u16string full(256, u'M');  // fills its array: no terminator
    struct Case {
        const char* name;
        HRESULT status;
        std::vector<WINBIO_UNIT_SCHEMA> units;
        // Lets the fake hand out `units` even though `status` is a failure, so that the freeing of
        // the array can be checked on that path too.
        bool unitsOnFailure;
        // Compared exactly, line ends included, so an extra or repeated line fails the case.
        std::string err;
    };
    const Case cases[] = {
        {"every string given",
         0,
         {unit(1, u"AuthenTec", u"AES3500", u"USB fingerprint reader", u"0123-ABC", 2, 14,
               u"USB\\VID_08FF&PID_5731\\5&1A2B3C&0&1", WINBIO_SENSOR_SUBTYPE_SWIPE)},
         false,
         "ridgescan: unit 1: manufacturer \"AuthenTec\", model \"AES3500\", description \"USB "
         "fingerprint reader\", serial number \"0123-ABC\", firmware 2.14, device instance id "
         "\"USB\\\\VID_08FF&PID_5731\\\\5&1A2B3C&0&1\", sensor type swipe\n"},
        {"a touch sensor with nothing else said",
         0,
         {unit(6, u"", u"", u"", u"", 0, 0, u"", WINBIO_SENSOR_SUBTYPE_TOUCH)},
         false,
         "ridgescan: unit 6: sensor type touch\n"},
        {"a sensor type the platform does not name",
         0,
         {unit(8, u"", u"", u"", u"", 0, 0, u"", 7)},
         false,
         "ridgescan: unit 8: its driver names nothing of it\n"},
        {"every string empty",
         0,
         {unit(7, u"", u"", u"", u"")},
         false,
         "ridgescan: unit 7: its driver names nothing of it\n"},
        {"some given, some empty",
         0,
         {unit(2, u"", u"Touch sensor", u"", u"", 1, 0)},
         false,
         "ridgescan: unit 2: model \"Touch sensor\", firmware 1.0\n"},
        {"a firmware version 0.x",
         0,
         {unit(5, u"", u"", u"", u"", 0, 3)},
         false,
         "ridgescan: unit 5: firmware 0.3\n"},
        {"a string of 256 characters with no terminator",
         0,
         {unit(3, u"", full, u"", u"S1")},
         false,
         "ridgescan: unit 3: model \"" + std::string(256, 'M') + "\", serial number \"S1\"\n"},
        {"non-ASCII and control characters",
         0,
         {unit(4, u"M\u00fcller \"GmbH\"", u"a\\b\nc\r\td\x1b[2J\x7f", u"x\u2028y\u0085z",
               u"\U0001F446")},
         false,
         "ridgescan: unit 4: manufacturer \"M\\u00fcller \\\"GmbH\\\"\", model "
         "\"a\\\\b\\u000ac\\u000d\\u0009d\\u001b[2J\\u007f\", description \"x\\u2028y\\u0085z\", "
         "serial "
         "number \"\\ud83d\\udc46\"\n"},
        {"two units, in the platform's order",
         0,
         {unit(9, u"", u"Second", u"", u""), unit(1, u"", u"First", u"", u"")},
         false,
         "ridgescan: unit 9: model \"Second\"\nridgescan: unit 1: model \"First\"\n"},
        {"no unit", 0, {}, false, "ridgescan: WinBioEnumBiometricUnits lists no unit\n"},
        {"the call failing",
         static_cast<HRESULT>(0x80098032u),
         {},
         false,
         "ridgescan: the units cannot be listed: WinBioEnumBiometricUnits failed. hr = "
         "0x80098032; the captures go on\n"},
        {"the call failing with an array all the same",
         static_cast<HRESULT>(0x8007000Eu),
         {unit(1, u"", u"Kept", u"", u"")},
         true,
         "ridgescan: the units cannot be listed: WinBioEnumBiometricUnits failed. hr = "
         "0x8007000e; the captures go on\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform& fake = FakePlatform::get();
        // Drops the calls and settings of the previous row, which would otherwise be counted in
        // this one.
        fake.reset();
        fake.enumStatus = c.status;
        fake.units = c.units;
        fake.unitsOnFailure = c.unitsOnFailure;
        CoutCapture out;
        CerrCapture err;
        describePoolUnits();
        EXPECT_EQ(err.text(), c.err);
        EXPECT_EQ(out.text(), "");
        // Whether a free is due depends on the array, not on the status: the failing row with a
        // unit expects "enum(8)" then "free", while the empty rows expect no free.
        const bool handedOut = !c.units.empty();
        EXPECT_EQ(fake.calls, handedOut ? (std::vector<std::string>{"enum(8)", "free"})
                                        : (std::vector<std::string>{"enum(8)"}));
        EXPECT_TRUE(fake.faults.empty());
        EXPECT_EQ(fake.liveSamples(), 0u) << "the array was not handed back";
    }
    // Later tests in the same process get the same fake, so the last row's failure status and
    // units must not stay in it.
    FakePlatform::get().reset();
}

}  // namespace
