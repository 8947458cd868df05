#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/capture_record.h"
#include "app/pool_units.h"
#include "ridgescan/platform_api.h"
#include "tests/fake_platform.h"
#include "tests/test_support.h"

namespace {

void put(WINBIO_STRING& out, const std::u16string& text) {
    std::fill(std::begin(out), std::end(out), u'\0');
    std::copy_n(text.begin(), std::min(text.size(), WINBIO_MAX_STRING_LEN), out);
}

// The record of a capture from unit 1, as the run's units list gives them.
nlohmann::json recordFrom(const std::vector<UnitRecord>& units) {
    RunRecord run;
    run.started = "2027-01-04T21:29:58.001Z";
    run.process = 1;
    run.program = "ridgescan 1.0.0";
    run.units = units;
    CaptureFacts capture;
    capture.file = "data/ridgeScan_2027.1.4.21.30.5.123.bmp";
    capture.time = SYSTEMTIME{2027, 1, 1, 4, 21, 30, 5, 123};
    capture.unit = 1;
    return nlohmann::json::parse(captureRecord(capture, run));
}

// The platform's strings go into the record as the text they are, whatever they hold: JSON that
// parses back to it, each surrogate pair as its character, every unpaired one as U+FFFD, nothing
// read past the array's 256 units, terminated or not. A string the platform leaves empty is not
// in the record.
TEST(CaptureRecord, EveryUnitStringRoundTripsThroughItsJson) {
    struct Case {
        const char* name;
        std::u16string text;
        std::string utf8;  // what the record's parser gives back
    };
    const Case cases[] = {
        {"plain ASCII", u"AuthenTec AES3500", "AuthenTec AES3500"},
        {"quotes and backslashes", u"say \"a\\b\"", "say \"a\\b\""},
        {"controls", u"a\nb\rc\td\x01\x1b[2J\x7f", "a\nb\rc\td\x01\x1b[2J\x7f"},
        {"line and paragraph separators", u"x\u2028y\u2029z", "x\u2028y\u2029z"},
        {"non-ASCII", u"M\u00fcller \u6307\u7eb9", "M\u00fcller \u6307\u7eb9"},
        {"a character outside the BMP", u"\U0001F446", "\U0001F446"},
        {"a lone high surrogate", std::u16string(u"a") + char16_t{0xD83D} + u"b", "a\uFFFDb"},
        {"a lone low surrogate", std::u16string(u"a") + char16_t{0xDC46} + u"b", "a\uFFFDb"},
        {"a high surrogate last", std::u16string(u"a") + char16_t{0xD83D}, "a\uFFFD"},
        {"256 units and no terminator", std::u16string(256, u'S'), std::string(256, 'S')},
        {"a pair cut by the array's end", std::u16string(255, u'S') + char16_t{0xD83D},
         std::string(255, 'S') + "\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WINBIO_UNIT_SCHEMA schema{};
        schema.UnitId = 1;
        for (WINBIO_STRING* field : {&schema.DeviceInstanceId, &schema.Manufacturer, &schema.Model,
                                     &schema.Description, &schema.SerialNumber}) {
            put(*field, c.text);
        }
        FakePlatform& fake = FakePlatform::get();
        fake.reset();
        fake.units = {schema};
        test_support::CerrCapture err;
        const nlohmann::json record = recordFrom(describePoolUnits());
        for (const char* key :
             {"device_instance_id", "manufacturer", "model", "description", "serial_number"}) {
            EXPECT_EQ(record["unit"][key], c.utf8) << key;
        }
    }
    // Every field given: each under its key; none given: the id alone.
    UnitRecord full;
    full.id = 1;
    full.sensorSubType = WINBIO_SENSOR_SUBTYPE_TOUCH;
    full.deviceInstanceId = "USB\\VID_08FF&PID_5731\\3-1.1.3";
    full.manufacturer = "AuthenTec";
    full.model = "AES3500";
    full.description = "USB reader";
    full.serialNumber = "0123";
    full.firmwareMajor = 2;
    full.firmwareMinor = 14;
    EXPECT_EQ(recordFrom({full})["unit"],
              (nlohmann::json{{"id", 1},
                              {"device_instance_id", "USB\\VID_08FF&PID_5731\\3-1.1.3"},
                              {"manufacturer", "AuthenTec"},
                              {"model", "AES3500"},
                              {"description", "USB reader"},
                              {"serial_number", "0123"},
                              {"firmware", "2.14"},
                              {"sensor", "touch"}}));
    UnitRecord bare;
    bare.id = 1;
    EXPECT_EQ(recordFrom({bare})["unit"], (nlohmann::json{{"id", 1}}));
    FakePlatform::get().reset();
}

// A unit the list does not have (it failed, or it lacks that id) is in the record by its id
// alone; a list that has it twice gives the first.
TEST(CaptureRecord, AUnitTheListLacksHoldsItsIdAlone) {
    UnitRecord other;
    other.id = 2;
    other.model = "other";
    EXPECT_EQ(recordFrom({})["unit"], (nlohmann::json{{"id", 1}}));
    EXPECT_EQ(recordFrom({other})["unit"], (nlohmann::json{{"id", 1}}));
    UnitRecord first;
    first.id = 1;
    first.model = "first";
    UnitRecord second = first;
    second.model = "second";
    EXPECT_EQ(recordFrom({other, first, second})["unit"],
              (nlohmann::json{{"id", 1}, {"model", "first"}}));
    // A failed list hands the run no units.
    FakePlatform& fake = FakePlatform::get();
    fake.reset();
    fake.enumStatus = static_cast<HRESULT>(0x80098032u);
    test_support::CerrCapture err;
    EXPECT_TRUE(describePoolUnits().empty());
    fake.reset();
}

// The run's own facts, as the platform gives them: its start, the computer's name (absent where
// the platform does not tell it), the process, the program.
TEST(CaptureRecord, TheRunSaysWhenWhereAndWhoTookIt) {
    FakePlatform& fake = FakePlatform::get();
    fake.reset();
    fake.clock = SYSTEMTIME{2027, 1, 1, 4, 21, 29, 58, 1};
    fake.computerName = u"LAB-PC-\u00e9";
    RunRecord run = startingRun({});
    EXPECT_EQ(run.started, "2027-01-04T21:29:58.001Z");
    EXPECT_EQ(run.computer, "LAB-PC-\u00e9");
    EXPECT_EQ(run.process, 4242u);
    EXPECT_EQ(run.program, "ridgescan 1.0.0");
    // A name longer than a first guess at its room is asked for again with the room it needs.
    fake.computerName = std::u16string(300, u'N');
    EXPECT_EQ(startingRun({}).computer, std::string(300, 'N'));
    fake.computerNameFails = true;
    run = startingRun({});
    EXPECT_EQ(run.computer, "");
    CaptureFacts capture;
    capture.file = "data/x.bmp";
    EXPECT_FALSE(nlohmann::json::parse(captureRecord(capture, run))["run"].contains("computer"));
    fake.reset();
}

TEST(CaptureRecord, EachBitmapHasTheRecordNameOfItsStem) {
    const std::pair<const char*, const char*> names[] = {
        {"data/ridgeScan_2027.1.4.21.30.5.123.bmp", "records/ridgeScan_2027.1.4.21.30.5.123.json"},
        {"data/ridgeScan_2027.1.4.21.30.5.123-2.bmp",
         "records/ridgeScan_2027.1.4.21.30.5.123-2.json"},
    };
    for (const auto& [bitmap, record] : names) {
        EXPECT_EQ(recordPathOf(bitmap), record);
        EXPECT_TRUE(isRecordFileName(std::string(record).substr(8))) << record;
    }
    for (const char* name :
         {"ridgeScan_2027.1.4.21.30.5.json", "ridgeScan_2027.1.4.21.30.5.123.bmp",
          "ridgeScan_2027.1.4.21.30.5.123-.json", "ridgeScan_2027.1.4.21.30.5-2.123.json",
          "notes.json", "ridgeScan_2027.1.4.21.30.5.123-2-3.json"}) {
        EXPECT_FALSE(isRecordFileName(name)) << name;
    }
    EXPECT_EQ(isoTime(SYSTEMTIME{65535, 12, 0, 31, 23, 59, 59, 999}), "65535-12-31T23:59:59.999Z");
}

}  // namespace
