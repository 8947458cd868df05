// ridgescan-export's parts: the records it reads (as ridgescan writes them, and as they may be
// damaged), the captures' order, the bitmaps it takes, and the PNGs it writes as libpng reads
// them.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/capture_record.h"
#include "export/bitmap_reader.h"
#include "export/buffered_output.h"
#include "export/capture_set.h"
#include "export/json_value.h"
#include "export/png_writer.h"
#include "output/output_file.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// Each row pairs a text with whether it must parse, so a new rule of the grammar is covered by
// adding a row. The broken UTF-8 rows use ordinary literals, because a raw literal would pass the
// \x escapes through as plain characters.
TEST(ExportJson, ReadsRfc8259AndRefusesWhatIsNot) {
    struct Case {
        const char* text;
        bool parses;
    };
    const Case cases[] = {
        {R"({"a": [1, -2.5e3, true, false, null, "x"], "b": {}})", true},
        {" \t\r\n{}\n", true},
        {"[]", true},
        {"", false},
        {"{", false},
        {"{} {}", false},                // two values
        {R"({"a": 1, "a": 2})", false},  // a key twice: which one holds?
        {R"({"a": 01})", false},         // a leading zero
        {R"({"a": 1.})", false},
        {R"({"a": .5})", false},
        {R"({"a": 1e})", false},
        {R"({"a": +1})", false},
        {R"({"a": tru})", false},
        {R"({"a": 1,})", false},
        {R"([1,])", false},
        {R"({a: 1})", false},
        {"{\"a\": \"x\ny\"}", false},  // a control character in a string
        {R"({"a": "\x"})", false},
        {R"({"a": "\u12g4"})", false},
        {"{\"a\": \"\xC3\"}", false},              // UTF-8 cut short
        {"{\"a\": \"\xC0\xAF\"}", false},          // an overlong form
        {"{\"a\": \"\xED\xA0\x80\"}", false},      // a surrogate in UTF-8
        {"{\"a\": \"\xF4\x90\x80\x80\"}", false},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        // The error text starts empty for each row and must stay so on success; a refusal has to
        // fill it. Callers can therefore show it whenever the value is missing.
        const auto value = JsonValue::parse(c.text, error);
        EXPECT_EQ(value.has_value(), c.parses) << error;
        EXPECT_EQ(error.empty(), c.parses);
    }
    // Nesting a hostile file could use to exhaust the stack.
    std::string error;
    // The depth limit lies somewhere from 30 up to below 100000 levels: the balanced 100000
    // brackets would be valid JSON otherwise, so nothing but their depth refuses them.
    EXPECT_FALSE(JsonValue::parse(std::string(100000, '[') + std::string(100000, ']'), error));
    EXPECT_TRUE(JsonValue::parse(std::string(30, '[') + std::string(30, ']'), error));
}

TEST(ExportJson, StringsAndNumbersReadAsTheyAreMeant) {
    std::string error;
    const auto value = JsonValue::parse(
        R"({"s": "a\"b\\c\/\b\f\n\r\t\u00fc\u6307\ud83d\udc46\ud83d\u0041\udc46", "n": 4294967295,
            "big": 4294967296, "neg": -1, "frac": 1.5, "exp": 1e3})",
        error);
    ASSERT_TRUE(value) << error;
    EXPECT_EQ(*value->member("s")->string(),
              "a\"b\\c/\b\f\n\r\t\u00fc\u6307\U0001F446\uFFFDA\uFFFD");
    // The limit is inclusive: 4294967295 equals 0xFFFFFFFF and is returned, while one more is
    // refused rather than wrapped to 0.
    EXPECT_EQ(value->member("n")->wholeNumber(0xFFFFFFFF), 4294967295u);
    EXPECT_FALSE(value->member("big")->wholeNumber(0xFFFFFFFF));
    EXPECT_FALSE(value->member("neg")->wholeNumber(0xFFFFFFFF));
    EXPECT_FALSE(value->member("frac")->wholeNumber(0xFFFFFFFF));
    // 1e3 equals 1000 and is far below the limit, yet a number written with an exponent does not
    // count as whole.
    EXPECT_FALSE(value->member("exp")->wholeNumber(0xFFFFFFFF));
    // A missing member is a null pointer, not an error, so a caller has to test it before reading
    // through it.
    EXPECT_EQ(value->member("none"), nullptr);
    // Asking a string for a number gives no value, so callers need not check the kind first.
    EXPECT_FALSE(value->member("s")->wholeNumber(10));
}

// Builds the run that the record tests share. Its start time differs from the capture time used
// below, so a record that took its time from the run would fail the comparison.
RunRecord runOf(std::vector<UnitRecord> units) {
    RunRecord run;
    run.started = "2027-01-04T21:29:58.001Z";
    run.computer = "LAB-PC-3";
    run.process = 4242;
    run.program = "ridgescan 1.0.0";
    run.units = std::move(units);
    return run;
}

// What ridgescan writes, export reads back: every field it uses, whatever the unit's strings
// and the sample declare.
TEST(ExportRecords, ReadsWhatRidgescanWrites) {
    // The strings hold what JSON must escape or carry through unharmed: backslashes, quotes, a
    // newline, a control character and text beyond ASCII. All must come back exactly, including
    // the model that looks like a spreadsheet formula.
    UnitRecord unit;
    unit.id = 3;
    unit.sensorSubType = WINBIO_SENSOR_SUBTYPE_TOUCH;
    unit.deviceInstanceId = "USB\\VID_08FF&PID_5731\\3-1.1.3";
    unit.manufacturer = "M\u00fcller \"&\" Co, \u6307\u7eb9\n";
    unit.model = "=HYPERLINK(\"x\")";
    unit.serialNumber = "\x01\x7f";
    struct Case {
        const char* name;
        SampleFormat format;
        // The density expected after reading, always in pixels per inch whatever unit the format
        // uses; nullopt where the record must declare none.
        std::optional<std::array<std::uint32_t, 2>> ppi;
        const char* compression;
    };
    // The seventh number selects the resolution's unit, 1 for inches and 2 for centimetres: 197
    // per centimetre * 2.54 = 500.38, which is read back as 500. The third and fourth numbers are
    // the scan resolution, and they must not stand in for a density when the fifth and sixth are
    // 0.
    const Case cases[] = {
        {"500 ppi", {256, 360, 0, 0, 500, 500, 1, 8, 0, 1, 1}, {{500, 500}}, "uncompressed"},
        {"two densities", {300, 320, 0, 0, 500, 508, 1, 8, 0, 1, 1}, {{500, 508}}, "uncompressed"},
        {"per centimetre", {64, 48, 0, 0, 197, 197, 2, 8, 0, 1, 1}, {{500, 500}}, "uncompressed"},
        {"none", {40, 30, 0, 0, 0, 0, 1, 8, 0, 1, 1}, std::nullopt, "uncompressed"},
        {"a scan resolution alone",
         {40, 30, 500, 500, 0, 0, 1, 8, 0, 1, 1},
         std::nullopt,
         "uncompressed"},
        {"16-bit WSQ",
         {65535, 65535, 0, 0, 1000, 1000, 1, 16, 2, 1, 1},
         {{1000, 1000}},
         "WSQ-compressed"},
        {"0 x 0", {0, 0, 0, 0, 500, 500, 1, 8, 0, 1, 1}, {{500, 500}}, "uncompressed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureFacts facts;
        facts.file = "data/ridgeScan_2027.1.4.21.30.5.123-2.bmp";
        // SYSTEMTIME puts the day of the week before the day of the month: the second 1 is Monday
        // and the 4 is the date.
        facts.time = SYSTEMTIME{2027, 1, 1, 4, 21, 30, 5, 123};
        facts.format = c.format;
        facts.dump = true;
        // This must equal the id of the unit in the run, since the record's device strings come
        // from the unit that matches it.
        facts.unit = 3;
        std::string error;
        // The writer's text goes straight to the reader, so a field renamed or reformatted on one
        // side alone fails here.
        const auto record = parseRecord(captureRecord(facts, runOf({unit})), error);
        ASSERT_TRUE(record) << error;
        EXPECT_EQ(record->file, facts.file);
        // Month, day and second are padded to two digits, unlike in the file name, where the same
        // moment reads 2027.1.4.21.30.5.123.
        EXPECT_EQ(record->time, "2027-01-04T21:30:05.123Z");
        EXPECT_EQ(record->width, c.format.width);
        EXPECT_EQ(record->height, c.format.height);
        // This compares optionals, so an absent density matches nullopt only; a 0 x 0 density
        // would fail.
        EXPECT_EQ(record->ppi, c.ppi);
        EXPECT_EQ(record->pixelDepth, c.format.pixelDepth);
        EXPECT_EQ(record->compression, c.compression);
        EXPECT_EQ(record->unit, 3u);
        EXPECT_EQ(record->deviceInstanceId, unit.deviceInstanceId);
        EXPECT_EQ(record->manufacturer, unit.manufacturer);
        EXPECT_EQ(record->model, unit.model);
        EXPECT_EQ(record->serialNumber, unit.serialNumber);
        EXPECT_EQ(record->sensor, "touch");
        EXPECT_EQ(record->computer, "LAB-PC-3");
    }
    // A unit the platform did not list, a computer it did not name: empty, not an error.
    CaptureFacts facts;
    facts.file = "data/ridgeScan_2027.1.4.21.30.5.123.bmp";
    facts.format = {8, 8, 0, 0, 500, 500, 1, 8, 0, 1, 1};
    // The run lists no units, so 9 finds no match: the id is still recorded from the capture, and
    // the unit's strings are left empty.
    facts.unit = 9;
    RunRecord bare = runOf({});
    bare.computer.clear();
    std::string error;
    const auto record = parseRecord(captureRecord(facts, bare), error);
    ASSERT_TRUE(record) << error;
    EXPECT_EQ(record->unit, 9u);
    EXPECT_EQ(record->model, "");
    EXPECT_EQ(record->sensor, "");
    EXPECT_EQ(record->computer, "");
}

TEST(ExportRecords, ADamagedRecordSaysWhatIsWrong) {
    // The smallest record these tests accept. It has no model, sensor or computer, which shows
    // those may be absent, while cases below show that a model or computer of the wrong kind is
    // refused.
    const std::string good =
        R"({"file": "data/a.bmp", "time": "t", "width": 4, "height": 3,
            "density": {"declared": "500 x 500 ppi", "ppi": [500, 500]}, "pixel_depth": 8,
            "compression": "uncompressed", "unit": {"id": 1}, "run": {"process": 1}})";
    std::string error;
    // The unchanged text has to parse first; otherwise the cases below could fail for a reason
    // other than their own change.
    ASSERT_TRUE(parseRecord(good, error)) << error;
    // Returns a copy of the good record with the first occurrence of one piece exchanged. The
    // piece must match the text exactly, spaces included: if it is not found, replace throws
    // std::out_of_range.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        std::string text;
        const char* says;
    };
    // Most rows change one thing and leave valid JSON, so the refusal comes from the record's
    // rules and not from the parser. The density row, for example, moves the old object under the
    // name "d" to keep the braces balanced. Limits are tried one past their end: 4294967296 for
    // the width and 1000001 for the ppi.
    const Case cases[] = {
        {"", "it is not JSON: the text ends where a value should be"},
        {"[1]", "it is no JSON object"},
        {good.substr(0, good.size() - 1), "it is not JSON"},
        {replaced(R"("width": 4)", R"("wide": 4)"), "it has no \"width\""},
        {replaced(R"("width": 4)", R"("width": "4")"), "its \"width\" is not of the kind"},
        {replaced(R"("width": 4)", R"("width": -4)"), "its \"width\" is not a whole number"},
        {replaced(R"("width": 4)", R"("width": 4294967296)"),
         "its \"width\" is not a whole number up to 4294967295"},
        {replaced(R"("pixel_depth": 8)", R"("pixel_depth": 256)"), "\"pixel_depth\""},
        {replaced(R"("ppi": [500, 500])", R"("ppi": [500])"), "neither null nor two whole"},
        {replaced(R"("ppi": [500, 500])", R"("ppi": [500, 1.5])"), "neither null nor two"},
        {replaced(R"("ppi": [500, 500])", R"("ppi": [1000001, 500])"),
         "neither null nor two whole numbers up to 1000000"},
        {replaced(R"("ppi": [500, 500])", R"("pp": null)"), "its density has no \"ppi\""},
        {replaced(R"("density": {)", R"("density": 1, "d": {)"), "its \"density\" is not"},
        {replaced(R"("unit": {"id": 1})", R"("unit": {"model": "x"})"), "it has no \"id\""},
        {replaced(R"("unit": {"id": 1})", R"("unit": {"id": 1, "model": 5})"),
         "its \"model\" is not of the kind"},
        {replaced(R"("run": {"process": 1})", R"("run": {"computer": null})"),
         "its \"computer\" is not of the kind"},
        {replaced(R"("run": {"process": 1})", R"("runs": {})"), "it has no \"run\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Clearing keeps a message left by the previous case from satisfying the search below.
        error.clear();
        EXPECT_FALSE(parseRecord(c.text, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(ExportCaptures, CaptureOrderIsTheTimeInTheNameThenItsNumber) {
    struct Case {
        const char* stem;
        bool capture;
    };
    // A capture's name is the exact prefix, seven dotted numbers and at most one "-number". The
    // fields are not checked as a calendar date, so all zeros pass, but an empty field or one of
    // ten digits does not.
    const Case names[] = {
        {"ridgeScan_2027.1.4.21.30.5.123", true},
        {"ridgeScan_2027.1.4.21.30.5.123-2", true},
        {"ridgeScan_0.0.0.0.0.0.0", true},
        {"ridgeScan_2027.1.4.21.30.5", false},
        {"ridgeScan_2027.1.4.21.30.5.123.4", false},
        {"ridgeScan_2027.1.4.21.30.5-2", false},
        {"ridgeScan_2027.1.4.21.30.5.123-", false},
        {"ridgeScan_2027.1.4.21.30.5.123-2-3", false},
        {"ridgeScan_2027..4.21.30.5.123", false},
        {"ridgeScan_2027.1.4.21.30.5.1234567890", false},
        {"ridgescan_2027.1.4.21.30.5.123", false},
        {"ridgeScan_2027.1.4.21.30.5.12a", false},
        {"ridgeScan_", false},
    };
    for (const Case& c : names) {
        EXPECT_EQ(captureOrder(c.stem).has_value(), c.capture) << c.stem;
    }

    test_support::ScratchDir dir;
    fs::create_directories(dir.path() / "data");
    fs::create_directories(dir.path() / "records");
    // Names as ridgescan writes them, kept as their numbers, and others, kept as their text: a
    // leading zero, "-1", a field too large to pack.
    const std::vector<std::string> inOrder = {
        "ridgeScan_2026.12.31.23.59.59.999", "ridgeScan_2027.1.4.21.30.5.014",
        "ridgeScan_2027.1.4.21.30.5.14",     "ridgeScan_2027.1.4.21.30.5.111",
        "ridgeScan_2027.1.4.21.30.5.111-1",  "ridgeScan_2027.1.4.21.30.5.111-2",
        "ridgeScan_2027.1.4.21.30.5.111-10", "ridgeScan_2027.1.4.21.30.6.0",
        "ridgeScan_2027.1.10.0.0.0.0",       "ridgeScan_2027.15.1.0.0.0.0",
        "ridgeScan_2027.99.1.0.0.0.0",       "ridgeScan_2027.99.1.0.0.0.1024",
        "ridgeScan_70000.1.1.0.0.0.0"};
    // Files are made in reverse of the expected order, so a listing that merely kept the order of
    // creation would fail. The condition tests i before decrementing it, which ends the loop at 0
    // without wrapping the unsigned index.
    for (std::size_t i = inOrder.size(); i-- > 0;) {
        // Entry 1 gets a record only and entry 2 a bitmap only, so the list has to join both
        // directories. Their names end in .014 and .14, the same milliseconds: if they were
        // matched by number instead of by text, they would merge into one capture that seems to
        // have both files.
        if (i != 1) {
            std::ofstream(dir.path() / "data" / (inOrder[i] + ".bmp")).close();
        }
        if (i != 2) {
            std::ofstream(dir.path() / "records" / (inOrder[i] + ".json")).close();
        }
    }
    // Neither a capture's bitmap nor its record.
    std::ofstream(dir.path() / "data" / "notes.bmp").close();
    std::ofstream(dir.path() / "data" / "~rs0123456789abcdef.tmp").close();
    // The stem is that of a real capture, but the extension is wrong for records/, so it must not
    // add an entry.
    std::ofstream(dir.path() / "records" / "ridgeScan_2027.1.4.21.30.5.111.bmp").close();
    // A directory with a capture's name is no bitmap; if it were counted, the list would be one
    // longer than expected.
    fs::create_directory(dir.path() / "data" / "ridgeScan_2027.1.4.21.30.7.0.bmp");
    CaptureList listed;
    std::string error;
    ASSERT_TRUE(listCaptures(dir.path(), listed, error)) << error;
    // The size is asserted before the loop below indexes the list by position.
    ASSERT_EQ(listed.size(), inOrder.size());
    for (std::size_t i = 0; i < inOrder.size(); ++i) {
        EXPECT_EQ(listed[i].stem, inOrder[i]);
        EXPECT_EQ(listed[i].bitmap, i != 1) << inOrder[i];
        EXPECT_EQ(listed[i].record, i != 2) << inOrder[i];
    }
    // Without records/, every bitmap is there without its record; without data/, nothing reads.
    fs::remove_all(dir.path() / "records");
    ASSERT_TRUE(listCaptures(dir.path(), listed, error)) << error;
    // The same list is passed again and must be replaced, not appended to. Of the 13 captures, the
    // one that had only a record is gone, which leaves 12.
    EXPECT_EQ(listed.size(), inOrder.size() - 1);
    fs::remove_all(dir.path() / "data");
    EXPECT_FALSE(listCaptures(dir.path(), listed, error));
}

// A bitmap is read only where it is one as ridgescan writes, of the size its record says.
TEST(ExportBitmaps, OnlyRidgescansBitmapOfItsRecordsSizeIsRead) {
    test_support::ScratchDir dir;
    // Fifteen different values, 0 to 238 in steps of 17, so that swapped rows, columns or pixels
    // show up in the comparison.
    std::vector<std::uint8_t> gray(5 * 3);
    for (std::size_t i = 0; i < gray.size(); ++i) {
        gray[i] = static_cast<std::uint8_t>(i * 17);
    }
    // Each row of 5 pixels takes 15 bytes, padded to 16, so the file is 54 bytes of headers + 3 *
    // 16 = 102 bytes. The offsets in the cases rely on this layout.
    const std::vector<std::uint8_t> good = test_support::bitmapFile(gray, 5, 3);
    struct Case {
        const char* name;
        std::size_t at;  // the byte changed, or past the end for none
        std::uint8_t value;
        std::uint32_t width, height;  // the record's
        const char* says;             // empty for a good read
    };
    // An offset equal to the file's size fails the range check in the loop, so the file is written
    // unchanged.
    const std::size_t none = good.size();
    // Offsets below 54 are header fields. Byte 25 is the top byte of the signed height, so 0xFF
    // makes it negative, the mark of a top-down bitmap. The last case hits byte 54 + 32 + 12 + 2 =
    // 100, the final colour byte of the final pixel, just before the one padding byte: the check
    // for gray must reach that far.
    const Case cases[] = {
        {"as written", none, 0, 5, 3, ""},
        {"not BM", 1, 'A', 5, 3, "not an uncompressed 24-bit bitmap"},
        {"another pixel offset", 10, 56, 5, 3, "not an uncompressed 24-bit bitmap"},
        {"another header size", 14, 108, 5, 3, "not an uncompressed 24-bit bitmap"},
        {"32 bits a pixel", 28, 32, 5, 3, "not an uncompressed 24-bit bitmap"},
        {"compressed", 30, 1, 5, 3, "not an uncompressed 24-bit bitmap"},
        {"top-down", 25, 0xFF, 5, 3, "its record says 5 x 3"},
        {"another width than its record's", none, 0, 4, 3, "it is 5 x 3 pixels"},
        {"another height than its record's", none, 0, 5, 4, "it is 5 x 3 pixels"},
        {"a wrong image size", 34, 0, 5, 3, "its size is not that of its 5 x 3 pixels"},
        {"a wrong file size", 2, 0, 5, 3, "its size is not that of"},
        {"a pixel that is not gray", 54 + 3 * 2 + 1, 0x55, 5, 3, "not gray"},
        {"a pixel in the last row that is not gray", 54 + 16 * 2 + 3 * 4 + 2, 0x01, 5, 3,
         "not gray"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = good;
        if (c.at < bytes.size()) {
            bytes[c.at] = c.value;
        }
        test_support::writeBytes(dir.path() / "b.bmp", bytes);
        BitmapReader reader(dir.path() / "b.bmp", c.width, c.height);
        std::vector<std::uint8_t> rows;
        std::vector<std::uint8_t> row;
        // The constructor reports a bad file through ok(), so that is tested before the first row
        // too; reading stops at the first failure.
        for (std::uint32_t y = 0; reader.ok() && y < c.height; ++y) {
            if (reader.nextRow(row)) {
                rows.insert(rows.end(), row.begin(), row.end());
            }
        }
        // For the good case the expected text is empty and find always succeeds; the check of ok()
        // on the next line is what decides there.
        EXPECT_NE(reader.error().find(c.says), std::string::npos) << reader.error();
        EXPECT_EQ(reader.ok(), *c.says == '\0');
        if (reader.ok()) {
            EXPECT_EQ(rows, gray);
            // Asking for more rows than the bitmap has returns false, so a caller that miscounts
            // gets no stale row.
            EXPECT_FALSE(reader.nextRow(row)) << "a row past its last";
        }
    }
    // Cut short, or longer than its headers say.
    for (std::size_t size : {good.size() - 1, good.size() + 1, std::size_t{53}, std::size_t{0}}) {
        std::vector<std::uint8_t> bytes = good;
        // The sizes are 101, 103, 53 and 0 bytes: one short, one too long, one byte less than the
        // headers, and empty. Growing adds a zero byte.
        bytes.resize(size, 0);
        test_support::writeBytes(dir.path() / "b.bmp", bytes);
        EXPECT_FALSE(BitmapReader(dir.path() / "b.bmp", 5, 3).ok()) << size;
    }
    // A missing file gives a reader that is not ok, in the same way as a damaged one.
    EXPECT_FALSE(BitmapReader(dir.path() / "none.bmp", 5, 3).ok());
}

// The colour type and unit start at -1 because 0 is a real value for both in libpng, gray and
// unknown; a field never filled in therefore cannot pass for one that was read.
struct ReadPng {
    bool read = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int depth = 0;
    int colorType = -1;
    bool phys = false;
    png_uint_32 x = 0;
    png_uint_32 y = 0;
    int unit = -1;
    std::vector<std::uint8_t> pixels;
    std::string warnings;
};

// The error pointer is the ReadPng given when the reader was created. libpng carries on after a
// warning, so the text is collected here and the test requires it to be empty.
void onWarning(png_structp reader, png_const_charp text) {
    static_cast<ReadPng*>(png_get_error_ptr(reader))->warnings += text;
}

// libpng does not allow an error handler to return, so after noting the text this jumps back to
// the setjmp in readWhole.
void onError(png_structp reader, png_const_charp text) {
    static_cast<ReadPng*>(png_get_error_ptr(reader))->warnings += text;
    png_longjmp(reader, 1);
}

// The whole file as libpng reads it, to its end: every chunk's CRC checked.
ReadPng readWhole(const fs::path& path) {
    ReadPng png;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return png;
    }
    png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, &png, onError, onWarning);
    png_infop info = png_create_info_struct(reader);
    png_infop end = png_create_info_struct(reader);
    // Must come before the reading calls, since any of them may jump back here. The three libpng
    // pointers and the file are set earlier and not changed in between, so they can still be
    // released after a jump.
    if (setjmp(png_jmpbuf(reader)) != 0) {  // NOLINT(cert-err52-cpp): libpng's error path
        png_destroy_read_struct(&reader, &info, &end);
        std::fclose(file);
        png.read = false;
        return png;
    }
    png_init_io(reader, file);
    png_read_info(reader, info);
    png.width = png_get_image_width(reader, info);
    png.height = png_get_image_height(reader, info);
    png.depth = png_get_bit_depth(reader, info);
    png.colorType = png_get_color_type(reader, info);
    // Returns 0 when the file declares no density, and the x, y and unit then keep their starting
    // values.
    png.phys = png_get_pHYs(reader, info, &png.x, &png.y, &png.unit) != 0;
    // One byte a pixel, as in an 8-bit gray image. Widening the width first keeps the product from
    // wrapping at 32 bits.
    png.pixels.resize(std::size_t{png.width} * png.height);
    for (std::uint32_t row = 0; row < png.height; ++row) {
        png_read_row(reader, png.pixels.data() + std::size_t{row} * png.width, nullptr);
    }
    // Reads on from the last row to the end chunk; without it, damage after the image data would
    // go unnoticed.
    png_read_end(reader, end);
    png_destroy_read_struct(&reader, &info, &end);
    std::fclose(file);
    png.read = true;
    return png;
}

TEST(ExportPng, LibpngReadsEachImageWholeAtItsDensity) {
    // An inch is 0.0254 m, and the result is rounded to the nearest whole: 500 / 0.0254 = 19685.04
    // gives 19685, and 1000000 / 0.0254 = 39370078.74 gives 39370079, where cutting off the
    // fraction would give one less.
    EXPECT_EQ(pixelsPerMetre(500), 19685u);
    EXPECT_EQ(pixelsPerMetre(1000), 39370u);
    EXPECT_EQ(pixelsPerMetre(254), 10000u);
    EXPECT_EQ(pixelsPerMetre(1), 39u);
    EXPECT_EQ(pixelsPerMetre(1000000), 39370079u);

    test_support::ScratchDir dir;
    // A fixed seed gives the same pixels on each run, so a failure can be repeated.
    std::mt19937 random(7);
    struct Case {
        const char* name;
        std::uint32_t width, height;
        bool noise;  // else a blank image
        std::optional<PixelsPerMetre> density;
    };
    // Noise hardly compresses, so those images keep their bulk as image data, while the blank one
    // shrinks to very little. The finger's two densities differ, so exchanging x and y would be
    // caught.
    const Case cases[] = {
        {"1 x 1", 1, 1, true, PixelsPerMetre{19685, 19685}},
        {"a padded bitmap's size", 37, 21, true, std::nullopt},
        {"a finger", 256, 360, true, PixelsPerMetre{19685, 20000}},
        // More than one chunk of image data, and rows longer than a chunk.
        {"many chunks", 1000, 300, true, PixelsPerMetre{39370, 39370}},
        {"rows longer than a chunk", 70000, 3, true, std::nullopt},
        {"blank", 512, 512, false, PixelsPerMetre{19685, 19685}},
        {"one column", 1, 2000, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> pixels(std::size_t{c.width} * c.height, 0xFF);
        if (c.noise) {
            for (auto& p : pixels) {
                p = static_cast<std::uint8_t>(random());
            }
        }
        const fs::path path = dir.path() / "a.png";
        {
            // The cases share one path, so each has to replace the file the last one left. The
            // three objects are declared in order of dependence, writer on buffer on file, and the
            // enclosing block destroys them in reverse before the file is read.
            OutputFile file(path.string(), OutputFile::Existing::Replace,
                            OutputFile::Report::Caller);
            BufferedOutput out(file, 4096);
            PngWriter writer(out, c.width, c.height, c.density);
            for (std::uint32_t y = 0; y < c.height; ++y) {
                ASSERT_TRUE(writer.writeRow(pixels.data() + std::size_t{y} * c.width));
            }
            // The order matters: finish completes the PNG into the buffer, flush hands what is
            // left to the file, and only after close does saved() tell whether the whole file was
            // kept.
            ASSERT_TRUE(writer.finish());
            out.flush();
            file.close();
            ASSERT_TRUE(file.saved()) << file.failure();
        }
        const ReadPng png = readWhole(path);
        ASSERT_TRUE(png.read) << png.warnings;
        EXPECT_EQ(png.warnings, "");
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
        EXPECT_EQ(png.depth, 8);
        EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_GRAY);
        EXPECT_TRUE(png.pixels == pixels) << "not its pixels, top row first";
        EXPECT_EQ(png.phys, c.density.has_value());
        if (c.density) {
            EXPECT_EQ(png.x, c.density->x);
            EXPECT_EQ(png.y, c.density->y);
            EXPECT_EQ(png.unit, PNG_RESOLUTION_METER);
        }
        // What a later run reads of it to decide whether it is up to date.
        const auto headers = readPngHeaders(path.string());
        ASSERT_TRUE(headers);
        EXPECT_EQ(headers->width, c.width);
        EXPECT_EQ(headers->height, c.height);
        EXPECT_TRUE(headers->gray8);
        // The density has to survive as an optional, so an image written without one must read
        // back without one rather than as 0 x 0.
        EXPECT_EQ(headers->density, c.density);
        EXPECT_TRUE(headers->ended);
        // Cut short, it is not taken for whole.
        auto bytes = test_support::readBytes(path);
        // Dropping one byte cuts into the checksum of the closing chunk, the smallest loss
        // possible; the size and density near the start are still intact.
        bytes.resize(bytes.size() - 1);
        test_support::writeBytes(path, bytes);
        const auto cut = readPngHeaders(path.string());
        // Either answer will do, no headers at all or headers not marked as ended; the first test
        // also guards the access in the second.
        EXPECT_TRUE(!cut || !cut->ended);
    }
    EXPECT_FALSE(readPngHeaders((dir.path() / "none.png").string()));
}

}  // namespace
