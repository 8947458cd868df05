/*
 * Drives captureOnce and runCaptureLoop against a scripted platform and checks what they return,
 * print, call and leave on the disk. A test queues one FakeCycle for each expected open, the code
 * under test uses them up in order, and the fake logs the calls and any misuse. Replaced stream
 * buffers collect standard output and standard error, some noting the exact moment at which text
 * arrives. The fake is a single shared object, so the fixture resets it before each test and
 * checks afterwards that no fault was recorded and no sample is still held. The last test
 * exercises the fake directly, without the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/capture_cycle.h"
#include "app/capture_record.h"
#include "ridgescan/platform_api.h"
#include "tests/fake_platform.h"
#include "tests/test_support.h"

namespace {

using test_support::CoutCapture;
using test_support::readBytes;
using test_support::ScratchDir;

// Entries of the fake's call log are compared as whole text, so a changed argument fails a test
// just as a changed order does. The 32 in kCapture is the 0x20 that the last test passes as the
// flags.
const std::string kOpen = "open(8,1,1,null,0,1)";
const std::string kCapture = "capture(session,0,32)";
// Expected output begins with this line wherever the session opened. When the open itself fails
// the line is absent, which shows that it is printed after the open and before the capture.
const std::string kCalling = "Calling WinBioCaptureSample - Swipe sensor...\n";
// Both codes have their top bit set, so as signed HRESULT values they are negative and count as
// failures. They take different paths: kDeviceGone is printed as a status in hex, kBadCapture as
// the reject detail.
constexpr auto kDeviceGone = static_cast<HRESULT>(0x8007048Fu);
constexpr auto kBadCapture = static_cast<HRESULT>(0x80098008u);

// Three rows of two: (1, 2), (3, 4), (10, 255). Width and height differ and no value repeats, so
// swapped dimensions or reordered rows show up in a comparison.
const std::vector<std::uint8_t> kPixels2x3 = {1, 2, 3, 4, 10, 255};

// Gives each test the same start: a reset fake, a fixed clock, the two output folders and a known
// run. Tests that loop over cases repeat the reset themselves, because SetUp runs once for a whole
// test and not once for each case.
class CaptureCycleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FakePlatform::get().reset();
        // SYSTEMTIME puts the weekday third, so the 2 is not part of the date: the day is 5 and
        // the time 16:04:07.089. File names write the fields without padding, as
        // 2026.12.5.16.4.7.89, and every expected path below depends on this value.
        FakePlatform::get().clock = SYSTEMTIME{2026, 12, 2, 5, 16, 4, 7, 89};
        std::filesystem::create_directory("data");
        std::filesystem::create_directory("records");
        // Hands over the run's details before any capture, since each JSON record repeats them.
        beginRun(testRun());
    }
    // The run the records tell of: its start, computer and process as a platform gave them.
    static RunRecord testRun() {
        // The expected record in the declaration test spells out these same values, so a change
        // here has to be made there too.
        RunRecord run;
        run.started = "2026-12-05T16:04:00.001Z";
        run.computer = "LAB-PC-3";
        run.process = 4242;
        run.program = "ridgescan 1.0.0";
        return run;
    }
    void TearDown() override {
        // The text after << is evaluated only when the check fails. That matters here: front() on
        // an empty list of faults would be undefined behaviour, and the list is empty whenever the
        // check passes.
        EXPECT_TRUE(FakePlatform::get().faults.empty()) << FakePlatform::get().faults.front();
        // Catches a path that returns without giving its sample back, even in tests that never
        // look at the call log.
        EXPECT_EQ(FakePlatform::get().liveSamples(), 0u) << "a sample was not freed";
    }
    FakePlatform& fake() { return FakePlatform::get(); }
    // As a member it is constructed before SetUp and destroyed after TearDown, so it is there
    // while the folders are made and while the final checks run.
    ScratchDir scratch_;
};

// One scripted cycle with everything it should cause: the returned status, the exact standard
// output and the full call log in order. `saves` stands for the bitmap and the raw dump together,
// as no case in this table expects one without the other.
struct CycleCase {
    const char* name;
    FakeCycle cycle;
    HRESULT status;
    std::string output;
    std::vector<std::string> calls;
    bool saves;
};

// Builds a cycle that hands over a sample from unit 3, the unit that the expected texts name. The
// size reported to the caller is then the length of `bytes`, unless a test sets overrideSize. The
// status is a parameter because a sample can come with a failure as well as with a success.
FakeCycle sampleCycle(HRESULT status, std::vector<std::uint8_t> bytes) {
    FakeCycle cycle;
    cycle.captureStatus = status;
    cycle.unitId = 3;
    cycle.hasSample = true;
    cycle.sample = std::move(bytes);
    return cycle;
}

// Lists the ways a single cycle can end: failures of the open and of the capture, captures without
// a usable image, and captures that are saved. Each is built afresh, so no case inherits a setting
// from the one before it.
std::vector<CycleCase> cycleCases() {
    std::vector<CycleCase> cases;
    {
        FakeCycle cycle;
        // With no session there is nothing to close, so the log holds the open alone and the
        // status comes back unchanged.
        cycle.openStatus = static_cast<HRESULT>(0x80098003u);
        cases.push_back({"open fails",
                         cycle,
                         cycle.openStatus,
                         "WinBioOpenSession failed. hr = 0x80098003\n",
                         {kOpen},
                         false});
    }
    {
        FakeCycle cycle;
        // From here on a session is open, and each log ends in "close" whatever the capture
        // answered. No "free" appears in this one, as no sample was handed over.
        cycle.captureStatus = kDeviceGone;
        cases.push_back({"capture fails",
                         cycle,
                         kDeviceGone,
                         kCalling + "WinBioCaptureSample failed.hr = 0x8007048f\n",
                         {kOpen, kCapture, "close"},
                         false});
    }
    {
        FakeCycle cycle;
        cycle.captureStatus = kBadCapture;
        // The reason printed is this number and not the status: 8 here and 5 in the next case, so
        // a fixed text could not satisfy both.
        cycle.rejectDetail = 8;
        cases.push_back({"bad capture",
                         cycle,
                         kBadCapture,
                         kCalling + "Bad capture; reason: 8\n",
                         {kOpen, kCapture, "close"},
                         false});
    }
    {
        // A failed status does not mean that there is no sample. This one is complete and would
        // make a valid image, yet it must not be saved, and it must still be freed before the
        // session closes.
        FakeCycle cycle = sampleCycle(kBadCapture, makeSample(2, 3, kPixels2x3));
        cycle.rejectDetail = 5;
        cases.push_back({"bad capture that still hands back a sample",
                         cycle,
                         kBadCapture,
                         kCalling + "Bad capture; reason: 5\n",
                         {kOpen, kCapture, "free", "close"},
                         false});
    }
    {
        FakeCycle cycle;
        // Success with a null sample: the unit and a size of 0 are still printed, no resolution
        // follows, and nothing is freed. The status stays 0, so a loop would carry on after it.
        cycle.unitId = 3;
        cases.push_back({"null sample",
                         cycle,
                         0,
                         kCalling + "Swipe processed - Unit ID: 3\nCaptured 0 bytes.\n",
                         {kOpen, kCapture, "close"},
                         false});
    }
    // The complete path. The record has 32 bytes of block table, 56 of headers and 6 pixels, 94 in
    // all. "clock" comes before "free" because the time is read when saving starts, and the pixels
    // being saved still lie in the platform's memory until the sample is freed.
    cases.push_back({"image",
                     sampleCycle(0, makeSample(2, 3, kPixels2x3)),
                     0,
                     kCalling + "Swipe processed - Unit ID: 3\nCaptured 94 bytes.\n"
                                "Image resolution: 2 x 3\n",
                     {kOpen, kCapture, "clock", "free", "close"},
                     true});
    // An HRESULT above 0 is a success too. The capture is saved just like one with status 0, and
    // the 1 is returned as it is; code that compared the status with 0 would drop this image.
    cases.push_back({"positive success status",
                     sampleCycle(1, makeSample(2, 3, kPixels2x3)),
                     1,
                     kCalling + "Swipe processed - Unit ID: 3\nCaptured 94 bytes.\n"
                                "Image resolution: 2 x 3\n",
                     {kOpen, kCapture, "clock", "free", "close"},
                     true});
    // The header declares 2 x 3 but five pixels follow. The image would need 56 + 6 = 62 bytes and
    // the block has 61, so no resolution is printed, the clock is never read and nothing is saved.
    cases.push_back({"image bytes end early",
                     sampleCycle(0, makeSample(2, 3, {1, 2, 3, 4, 10})),
                     0,
                     kCalling + "Swipe processed - Unit ID: 3\nCaptured 93 bytes.\n",
                     {kOpen, kCapture, "free", "close"},
                     false});
    {
        // The bytes are those of a complete record, but the platform reports 60. The block would
        // end at 32 + 62 = 94, past those 60, so the image counts as absent: the reported size is
        // the limit, not what memory happens to hold.
        FakeCycle cycle = sampleCycle(0, makeSample(2, 3, kPixels2x3));
        cycle.overrideSize = true;
        cycle.reportedSize = 60;
        cases.push_back({"reported size shorter than the record",
                         cycle,
                         0,
                         kCalling + "Swipe processed - Unit ID: 3\nCaptured 60 bytes.\n",
                         {kOpen, kCapture, "free", "close"},
                         false});
    }
    // The block table takes 32 bytes, so with 15 there is not even an entry to read. The sample
    // must be freed all the same.
    cases.push_back({"record shorter than its block table",
                     sampleCycle(0, std::vector<std::uint8_t>(15, 0)),
                     0,
                     kCalling + "Swipe processed - Unit ID: 3\nCaptured 15 bytes.\n",
                     {kOpen, kCapture, "free", "close"},
                     false});
    {
        FakeCycle cycle = sampleCycle(0, std::vector<std::uint8_t>(200, 0));
        cycle.sample[12] = 0xF0;  // standard block at 0xFFFFFFF0
        cycle.sample[13] = cycle.sample[14] = cycle.sample[15] = 0xFF;
        cases.push_back({"block offset past the end",
                         cycle,
                         0,
                         kCalling + "Swipe processed - Unit ID: 3\nCaptured 200 bytes.\n",
                         {kOpen, kCapture, "free", "close"},
                         false});
    }
    return cases;
}

// Runs every case from cycleCases through a single captureOnce. The status, output, call log and
// files are compared together, because a path can print the right text and still leak a sample or
// leave a file behind.
TEST_F(CaptureCycleTest, EachPathPrintsCallsAndReturnsAsExpected) {
    for (const CycleCase& c : cycleCases()) {
        SCOPED_TRACE(c.name);
        // Clears the log and the script of the case before, and with them the fixed clock, which
        // is therefore set again on the next line.
        fake().reset();
        fake().clock = SYSTEMTIME{2026, 12, 2, 5, 16, 4, 7, 89};
        // Both outputs are removed so that the existence checks below speak of this case alone.
        // The records folder is left as it is: trouble with a record goes to standard error, which
        // this test does not compare.
        std::filesystem::remove_all("data");
        std::filesystem::remove("rawData.bin");
        std::filesystem::create_directory("data");
        fake().cycles.push_back(c.cycle);
        HRESULT status = 0;
        std::string output;
        {
            // The text is copied out while the capture object still exists, and the block then
            // ends the redirection before the comparisons start.
            CoutCapture out;
            status = captureOnce();
            output = out.text();
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(fake().calls, c.calls);
        EXPECT_TRUE(fake().faults.empty());
        EXPECT_EQ(fake().liveSamples(), 0u);
        const bool bitmap = std::filesystem::exists("data/ridgeScan_2026.12.5.16.4.7.89.bmp");
        // Checked in both directions: a file where none is expected fails the case just as a
        // missing one does.
        EXPECT_EQ(bitmap, c.saves);
        EXPECT_EQ(std::filesystem::exists("rawData.bin"), c.saves);
    }
}

TEST_F(CaptureCycleTest, SavedImageHoldsTheSamplePixels) {
    // Six distinct pixel values go in, and the test reads them back from both files, so a wrong
    // row order, stray padding bytes or a swapped width and height would be noticed.
    fake().cycles.push_back(sampleCycle(0, makeSample(2, 3, kPixels2x3)));
    CoutCapture out;
    ASSERT_EQ(captureOnce(), 0);
    const auto bitmap = readBytes("data/ridgeScan_2026.12.5.16.4.7.89.bmp");
    // A row of 2 pixels takes 6 bytes at three bytes a pixel and is padded to 8, so the file has
    // 54 + 24 = 78. The size is asserted first, because the gray values are then read out of those
    // bytes.
    ASSERT_EQ(bitmap.size(), 78u);  // 54 + 3 rows of (6 + 2)
    EXPECT_EQ(test_support::bitmapGray(bitmap), kPixels2x3);
    EXPECT_EQ(readBytes("rawData.bin"), kPixels2x3);
}

const std::string kSavedAs =
    "ridgescan: data/ridgeScan_2026.12.5.16.4.7.89.bmp saved from unit 3: ";

// Each capture ends with a line on standard error that names its bitmap as saved, its unit, its
// size and what its sample's header declares: the density in ppi (converted, to the nearest
// whole number, where it counts per centimetre; the scan resolution where it gives no image
// density), the depth and compression, and where it is not 8-bit uncompressed gray of one view,
// what was saved of it. Standard output and the files are the same whatever the header says.
TEST_F(CaptureCycleTest, EachCaptureSaysItsFileItsUnitAndWhatItsSampleDeclares) {
    // Besides starting most of the expected lines, this prefix is used by its length further down,
    // to cut the declaration out of a line.
    const std::string declares = kSavedAs + "2 x 3 pixels; the sample declares ";
    const std::string notItsImage =
        "; ridgescan saves only uncompressed 8-bit images: what is saved of this one is the 2 x 3 "
        "bytes its image data starts with, not its image\n";
    const std::string firstImage = "; what is saved of it is its first image alone\n";
    // Starts from the default header, which the first case shows to be 500 x 500 ppi, 8-bit and
    // uncompressed, and applies one change. Each case thus states just what sets it apart.
    const auto header = [](auto change) {
        DeclaredHeader h;
        change(h);
        return h;
    };
    // Scale unit 2 means pixels per centimetre. One inch is 2.54 cm, so 197 per cm is 197 x 2.54 =
    // 500.38 ppi, expected as 500. The scan resolution gets the same values, leaving both pairs of
    // the header in agreement.
    const auto perCm = [](std::uint16_t h, std::uint16_t v) {
        DeclaredHeader d;
        d.horizontalDensity = d.horizontalScanResolution = h;
        d.verticalDensity = d.verticalScanResolution = v;
        d.scaleUnits = 2;
        return d;
    };
    // `err` is the whole expected line. `ppi` is JSON text, parsed before the comparison, so that
    // "null" can stand for a density that the record does not give in ppi; its default serves the
    // many cases that keep 500 x 500.
    struct Case {
        const char* name;
        DeclaredHeader header;
        std::string err;
        const char* ppi = "[500, 500]";  // the record's density in ppi
    };
    // The density cases cover each way to word it: ppi, per centimetre, neither, none, and a scan
    // resolution standing in. In that last one the line quotes the scan resolution while the
    // record's ppi stays null, so the two must not be derived from one another. The depth and
    // compression cases expect the warning that the saved bytes are not the image; the cases with
    // several views or images expect the one about the first image.
    const Case cases[] = {
        {"500 ppi", {}, declares + "500 x 500 ppi, 8-bit pixels, uncompressed\n"},
        {"197 pixels per cm", perCm(197, 197),
         declares + "197 x 197 pixels per cm (500 x 500 ppi), 8-bit pixels, uncompressed\n"},
        // 118 per cm is 299.72 ppi, 197 is 500.38: each rounds on its own.
        {"118 x 197 pixels per cm", perCm(118, 197),
         declares + "118 x 197 pixels per cm (300 x 500 ppi), 8-bit pixels, uncompressed\n",
         "[300, 500]"},
        {"197 x 118 pixels per cm", perCm(197, 118),
         declares + "197 x 118 pixels per cm (500 x 300 ppi), 8-bit pixels, uncompressed\n",
         "[500, 300]"},
        {"no density at all", header([](DeclaredHeader& h) {
             // Both pairs have to be 0 for "no density". With the scan resolution left at 500, as
             // in the next case, the line would name that one instead.
             h.horizontalDensity = h.verticalDensity = 0;
             h.horizontalScanResolution = h.verticalScanResolution = 0;
         }),
         declares + "no density (0), 8-bit pixels, uncompressed\n", "null"},
        {"no image density, a scan resolution",
         header([](DeclaredHeader& h) { h.horizontalDensity = h.verticalDensity = 0; }),
         declares + "no image density (0) but a scan resolution of 500 x 500 ppi, 8-bit pixels, "
                    "uncompressed\n",
         "null"},
        {"1000 ppi",
         header([](DeclaredHeader& h) { h.horizontalDensity = h.verticalDensity = 1000; }),
         declares + "1000 x 1000 ppi, 8-bit pixels, uncompressed\n", "[1000, 1000]"},
        {"each direction its own", header([](DeclaredHeader& h) {
             // Two different values, close to each other and to 500, show that each direction is
             // reported as it stands and in the right order, horizontal first.
             h.horizontalDensity = 512;
             h.verticalDensity = 508;
         }),
         declares + "512 x 508 ppi, 8-bit pixels, uncompressed\n", "[512, 508]"},
        {"a unit of neither kind", header([](DeclaredHeader& h) { h.scaleUnits = 0; }),
         declares + "a density of 500 x 500 in scale units 0 (neither ppi nor pixels per cm), "
                    "8-bit pixels, uncompressed\n",
         "null"},
        {"16-bit pixels", header([](DeclaredHeader& h) { h.pixelDepth = 16; }),
         declares + "500 x 500 ppi, 16-bit pixels, uncompressed" + notItsImage},
        {"compressed", header([](DeclaredHeader& h) { h.compression = 2; }),
         declares + "500 x 500 ppi, 8-bit pixels, WSQ-compressed" + notItsImage},
        // Each of the platform's compression codes by its own name.
        {"bit-packed", header([](DeclaredHeader& h) { h.compression = 1; }),
         declares + "500 x 500 ppi, 8-bit pixels, bit-packed" + notItsImage},
        {"JPEG", header([](DeclaredHeader& h) { h.compression = 3; }),
         declares + "500 x 500 ppi, 8-bit pixels, JPEG-compressed" + notItsImage},
        {"JPEG 2000", header([](DeclaredHeader& h) { h.compression = 4; }),
         declares + "500 x 500 ppi, 8-bit pixels, JPEG 2000-compressed" + notItsImage},
        {"PNG", header([](DeclaredHeader& h) { h.compression = 5; }),
         declares + "500 x 500 ppi, 8-bit pixels, PNG-compressed" + notItsImage},
        {"a code the platform does not name", header([](DeclaredHeader& h) { h.compression = 9; }),
         declares + "500 x 500 ppi, 8-bit pixels, compressed by algorithm 9" + notItsImage},
        // A direction declared alone is a declaration all the same.
        {"a density in one direction only",
         header([](DeclaredHeader& h) { h.verticalDensity = 0; }),
         declares + "500 x 0 ppi, 8-bit pixels, uncompressed\n", "[500, 0]"},
        {"a scan resolution in one direction only", header([](DeclaredHeader& h) {
             // Density is 0 both ways, so the scan resolution is used even though its horizontal
             // value is 0 as well: 0 x 500 is printed as declared. Only a pair that is 0 in both
             // directions counts as not given.
             h.horizontalDensity = h.verticalDensity = 0;
             h.horizontalScanResolution = 0;
         }),
         declares + "no image density (0) but a scan resolution of 0 x 500 ppi, 8-bit pixels, "
                    "uncompressed\n",
         "null"},
        {"two views", header([](DeclaredHeader& h) { h.views = 2; }),
         declares + "500 x 500 ppi, 8-bit pixels, uncompressed, 2 views" + firstImage},
        {"two finger images", header([](DeclaredHeader& h) { h.fingerImages = 2; }),
         declares + "500 x 500 ppi, 8-bit pixels, uncompressed, 2 finger images" + firstImage},
        {"two finger images of three views", header([](DeclaredHeader& h) {
             h.fingerImages = 2;
             h.views = 3;
         }),
         declares + "500 x 500 ppi, 8-bit pixels, uncompressed, 2 finger images, 3 views" +
             firstImage},
    };
    // Built once, outside the loop, because standard output must not depend on what the header
    // declares.
    const std::string out = kCalling +
                            "Swipe processed - Unit ID: 3\nCaptured 94 bytes.\n"
                            "Image resolution: 2 x 3\n";
    // The expected file is likewise the same for every case: whatever depth or compression is
    // declared, the first 2 x 3 bytes of the image data are saved as gray.
    const auto bitmapOf2x3 = test_support::bitmapFile(kPixels2x3, 2, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses the same clock value and so the same file name. Unless the earlier
        // bitmap and record are removed, the next capture would be saved under a name ending in -2
        // and the paths below would not match.
        fake().reset();
        fake().clock = SYSTEMTIME{2026, 12, 2, 5, 16, 4, 7, 89};
        std::filesystem::remove_all("data");
        std::filesystem::create_directory("data");
        std::filesystem::remove_all("records");
        std::filesystem::create_directory("records");
        std::filesystem::remove("rawData.bin");
        // The sample's block starts at 32, directly after the block table, and carries this case's
        // header.
        fake().cycles.push_back(sampleCycle(0, makeSample(2, 3, kPixels2x3, 32, c.header)));
        CoutCapture stdOut;
        test_support::CerrCapture stdErr;
        ASSERT_EQ(captureOnce(), 0);
        EXPECT_EQ(stdErr.text(), c.err);
        EXPECT_EQ(stdOut.text(), out);
        EXPECT_EQ(readBytes("data/ridgeScan_2026.12.5.16.4.7.89.bmp"), bitmapOf2x3);
        EXPECT_EQ(readBytes("rawData.bin"), kPixels2x3);
        // Its record says the same as its line: the declaration's words, the density in ppi,
        // the depth, the compression's name, the images and views.
        const std::string said = c.err.substr(declares.size());
        // Takes the expected words apart instead of listing them twice. From "500 x 500 ppi, 8-bit
        // pixels, uncompressed" the text before ", 8-bit" is kept, giving "500 x 500 ppi". The
        // search uses the case's own depth, so a 16-bit case is cut at ", 16-bit".
        const std::string declared =
            said.substr(0, said.find(", " + std::to_string(c.header.pixelDepth) + "-bit"));
        // 13 is the length of "-bit pixels, ", so this starts at the compression's name.
        const std::string afterDepth = said.substr(said.find("-bit pixels, ") + 13);
        // The name ends at a comma if views or finger images follow, at a semicolon if a warning
        // follows, and at the newline otherwise. "JPEG-compressed; ridgescan saves" gives
        // "JPEG-compressed".
        const std::string compression = afterDepth.substr(0, afterDepth.find_first_of(",;\n"));
        const auto bytes = readBytes("records/ridgeScan_2026.12.5.16.4.7.89.json");
        const auto record = nlohmann::json::parse(bytes.begin(), bytes.end());
        // The whole object is compared, so a missing key or an extra one fails the case, not just
        // a wrong value. The time is zero-padded, 07.089, unlike the 7.89 in the file name,
        // although both come from the same clock.
        const nlohmann::json expected = {
            {"file", "data/ridgeScan_2026.12.5.16.4.7.89.bmp"},
            {"time", "2026-12-05T16:04:07.089Z"},
            {"width", 2},
            {"height", 3},
            {"density", {{"declared", declared}, {"ppi", nlohmann::json::parse(c.ppi)}}},
            {"pixel_depth", c.header.pixelDepth},
            {"compression", compression},
            {"finger_images", c.header.fingerImages},
            {"views", c.header.views},
            {"dump", true},
            {"unit", {{"id", 3}}},  // the run lists no unit
            {"run",
             {{"started", "2026-12-05T16:04:00.001Z"},
              {"computer", "LAB-PC-3"},
              {"process", 4242}}},
            {"program", "ridgescan 1.0.0"}};
        EXPECT_EQ(record, expected) << record.dump(2);
    }
}

// Standard error that notes, as each line of it ends, whether the capture's bitmap is on the disk
// under the name the line gives.
class ErrorLinesAsSaved : public std::streambuf {
  public:
    // rdbuf(this) installs the buffer and returns the previous one, which the destructor puts
    // back. Copying is disabled because a second object would restore the old buffer a second
    // time, at the wrong moment.
    ErrorLinesAsSaved() : old_(std::cerr.rdbuf(this)) {}
    ~ErrorLinesAsSaved() override { std::cerr.rdbuf(old_); }
    ErrorLinesAsSaved(const ErrorLinesAsSaved&) = delete;
    ErrorLinesAsSaved& operator=(const ErrorLinesAsSaved&) = delete;
    // Each line, and whether the bitmap it names was whole on the disk when it ended.
    std::vector<std::pair<std::string, bool>> lines;

  protected:
    // No put area is ever set, so each character written to standard error arrives here by itself.
    // The end of a line is therefore noticed the moment it is written, before the program can go
    // on to save anything more.
    int_type overflow(int_type c) override {
        // End-of-file is no character to store; the answer has to be some other value, since
        // returning eof would report a failure and put the stream in a bad state.
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        if (traits_type::to_char_type(c) != '\n') {
            line_ += traits_type::to_char_type(c);
            return c;
        }
        std::vector<std::string> m;
        // The pattern picks out the path after the "ridgescan: " prefix. A line of another kind
        // does not match, and && then keeps m[1] from being read.
        const bool named = test_support::regexSearch(line_, "^ridgescan: (data/\\S+\\.bmp) ", &m);
        // The file is compared in full with the expected bitmap, so one that exists but is not
        // completely written yet counts as false.
        lines.emplace_back(line_, named && test_support::readBytes(m[1]) ==
                                               test_support::bitmapFile(kPixels2x3, 2, 3));
        // The next line starts from empty, otherwise it would carry this one in front of it and
        // the pattern's ^ would match the earlier text.
        line_.clear();
        return c;
    }

  private:
    std::string line_;
    std::streambuf* old_;
};

// The line is printed once the bitmap is on the disk, and names it as it was saved: the numbered
// name where the time's name was taken. Where a file failed, its bare path is on standard output
// as ever, and the line says which of the two was not saved.
TEST_F(CaptureCycleTest, EachCapturesLineNamesItsBitmapAsSavedOnceItIsOnTheDisk) {
    const std::string declares =
        "2 x 3 pixels; the sample declares 500 x 500 ppi, 8-bit pixels, "
        "uncompressed";
    const std::string name = "data/ridgeScan_2026.12.5.16.4.7.89.bmp";
    // Two identical captures under one clock value must not overwrite each other: the second gets
    // the -2 name.
    fake().cycles = {sampleCycle(0, makeSample(2, 3, kPixels2x3)),
                     sampleCycle(0, makeSample(2, 3, kPixels2x3))};
    {
        CoutCapture out;
        ErrorLinesAsSaved err;
        ASSERT_EQ(captureOnce(), 0);  // both in one millisecond of the clock
        ASSERT_EQ(captureOnce(), 0);
        EXPECT_EQ(err.lines,
                  (std::vector<std::pair<std::string, bool>>{
                      {"ridgescan: " + name + " saved from unit 3: " + declares, true},
                      {"ridgescan: data/ridgeScan_2026.12.5.16.4.7.89-2.bmp saved from unit 3: " +
                           declares,
                       true}}));
        // Each has the record of its own stem, naming it.
        for (const char* stem :
             {"ridgeScan_2026.12.5.16.4.7.89", "ridgeScan_2026.12.5.16.4.7.89-2"}) {
            // The number belongs to the stem that bitmap and record share, so the second capture's
            // record must carry -2 as well and point to the -2 bitmap.
            const auto bytes = readBytes(std::string("records/") + stem + ".json");
            EXPECT_EQ(nlohmann::json::parse(bytes.begin(), bytes.end())["file"],
                      std::string("data/") + stem + ".bmp");
        }
    }
    // `dataMissing` makes the bitmap fail and `dumpBlocked` the dump. Together with the captures
    // above, which save both, the three cases cover every combination of the two.
    struct Case {
        const char* name;
        bool dataMissing;
        bool dumpBlocked;
        std::string out;  // the path lines
        std::string err;
    };
    const Case cases[] = {
        {"the bitmap not saved", true, false, name + "\n",
         "ridgescan: a capture from unit 3 not saved as " + name +
             ", only as rawData.bin: " + declares + "\n"},
        {"the dump not saved", false, true, "rawData.bin\n",
         "ridgescan: " + name + " saved from unit 3, but not rawData.bin: " + declares + "\n"},
        {"neither saved", true, true, name + "\nrawData.bin\n",
         "ridgescan: a capture from unit 3 saved neither as " + name +
             " nor as rawData.bin: " + declares + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folders are rebuilt for each case, since the failures are caused by what is on the
        // disk and not by the fake. rawData.bin may be a file or a folder by now, depending on the
        // case before, and remove_all takes away either.
        fake().reset();
        fake().clock = SYSTEMTIME{2026, 12, 2, 5, 16, 4, 7, 89};
        std::filesystem::remove_all("data");
        std::filesystem::remove_all("records");
        std::filesystem::create_directory("records");
        std::filesystem::remove_all("rawData.bin");
        if (!c.dataMissing) {
            std::filesystem::create_directory("data");
        }
        if (c.dumpBlocked) {
            std::filesystem::create_directory("rawData.bin");  // no file can replace a folder
        }
        fake().cycles.push_back(sampleCycle(0, makeSample(2, 3, kPixels2x3)));
        CoutCapture out;
        test_support::CerrCapture err;
        // A file that cannot be written does not turn the capture into a failure: the status stays
        // that of the platform, and a loop would go on.
        ASSERT_EQ(captureOnce(), 0);
        EXPECT_EQ(out.text(), kCalling +
                                  "Swipe processed - Unit ID: 3\nCaptured 94 bytes.\n"
                                  "Image resolution: 2 x 3\n" +
                                  c.out);
        EXPECT_EQ(err.text(), c.err);
        // In a blocked case the name still exists, as a folder, so a plain existence check would
        // pass; asking for a regular file tells the two apart.
        EXPECT_EQ(std::filesystem::is_regular_file("rawData.bin"), !c.dumpBlocked);
        // A bitmap saved has its record, which says whether the dump was saved; one not saved
        // has none.
        const std::string record = "records/ridgeScan_2026.12.5.16.4.7.89.json";
        // The record follows the bitmap and not the dump. Even where rawData.bin alone was
        // written, no record may appear.
        EXPECT_EQ(std::filesystem::exists(record), !c.dataMissing);
        if (!c.dataMissing) {
            const auto bytes = readBytes(record);
            EXPECT_EQ(nlohmann::json::parse(bytes.begin(), bytes.end())["dump"], !c.dumpBlocked);
        }
    }
    // The last case leaves a folder at this name, which is cleared away here.
    std::filesystem::remove_all("rawData.bin");
}

// A record that cannot be saved is said on standard error with the system's reason, before the
// capture's own line; standard output, the bitmap and the dump are as ever, and the run goes on.
// A file at the record's name is never replaced, nor is the record given another name.
TEST_F(CaptureCycleTest, ARecordThatCannotBeSavedIsSaidAndTheRunGoesOn) {
    const std::string bitmap = "data/ridgeScan_2026.12.5.16.4.7.89.bmp";
    const std::string record = "records/ridgeScan_2026.12.5.16.4.7.89.json";
    const std::string line =
        "ridgescan: " + bitmap +
        " saved from unit 3: 2 x 3 pixels; the sample declares 500 x 500 ppi, 8-bit pixels, "
        "uncompressed\n";
    struct Case {
        const char* name;
        // Runs after the folders are rebuilt and just before the first capture, so that each case
        // can spoil the records folder in its own way.
        std::function<void()> before;
        std::string why;
    };
    // Puts four known bytes at the record's name, so that the test can tell afterwards whether
    // that file was left untouched.
    const auto takeTheName = [&] { test_support::writeBytes(record, {'m', 'i', 'n', 'e'}); };
    const Case cases[] = {
        {"no records folder", [] { std::filesystem::remove_all("records"); },
         "No such file or directory"},
        {"a file at the record's name", takeTheName, "another file has that name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake().reset();
        fake().clock = SYSTEMTIME{2026, 12, 2, 5, 16, 4, 7, 89};
        std::filesystem::remove_all("data");
        std::filesystem::create_directory("data");
        std::filesystem::remove_all("records");
        std::filesystem::create_directory("records");
        c.before();
        // The second cycle has status 1 so that the two calls can be told apart by what they
        // return.
        fake().cycles = {sampleCycle(0, makeSample(2, 3, kPixels2x3)),
                         sampleCycle(1, makeSample(2, 3, kPixels2x3))};
        CoutCapture out;
        test_support::CerrCapture err;
        ASSERT_EQ(captureOnce(), 0);
        // Compared before the second capture, while the collected text still belongs to the first
        // one alone.
        EXPECT_EQ(out.text(), kCalling +
                                  "Swipe processed - Unit ID: 3\nCaptured 94 bytes.\n"
                                  "Image resolution: 2 x 3\n");
        // The order matters: first the record's failure with its reason, then the capture's usual
        // line, which does not change because of it.
        EXPECT_EQ(err.text(), "ridgescan: the record of " + bitmap + " is not saved as " + record +
                                  ": " + c.why + "\n" + line);
        EXPECT_EQ(readBytes(bitmap), test_support::bitmapFile(kPixels2x3, 2, 3));
        EXPECT_EQ(readBytes("rawData.bin"), kPixels2x3);
        // Repairs the first case by bringing the folder back. In the second case the folder is
        // there already and the call changes nothing.
        std::filesystem::create_directory("records");
        EXPECT_EQ(captureOnce(), 1);  // the run goes on, and the next capture has its record
        // The clock has not moved, so the second bitmap is named with -2, and its record takes the
        // same stem and avoids the occupied name.
        EXPECT_TRUE(std::filesystem::exists("records/ridgeScan_2026.12.5.16.4.7.89-2.json"));
        if (c.why == "another file has that name") {
            EXPECT_EQ(readBytes(record), (std::vector<std::uint8_t>{'m', 'i', 'n', 'e'}));
        }
        // Counts the files so that a stray record under some other name would be seen. With the
        // name taken there are two, the foreign file and the -2 record; with the folder lost and
        // remade there is just the -2 record.
        EXPECT_EQ(test_support::namesIn("records").size(),
                  c.why == "another file has that name" ? 2u : 1u);
    }
}

// A sample whose standard data block is not there saves nothing and says why: the block's size
// is 0 (an unused entry), its offset falls inside the record's block table, it is shorter than
// the finger image header and record, or it runs past the sample. Its fields and its image are
// read within the block alone: each record here ends where its block does, so that a read past
// the block is one past the record, which the sanitizers catch. A header whose image runs past
// the block's end, or is a compressed image's shorter data, is said with what it declares.
TEST_F(CaptureCycleTest, ASampleWhoseBlockOrImageIsNotThereSaysWhyAndSavesNothing) {
    // A record whose block is at `offset` (where it is one a record can have; else at 32 with
    // its entry saying `offset`), `size` bytes long by its entry, the record `length` bytes long.
    const auto withBlock = [](std::uint32_t offset, std::uint32_t size, std::size_t length) {
        // A wild offset such as 0xFFFFFFF0 is not used to place the block, as that would call for
        // a record of about 4 GB; the block then sits at 32 and the entry alone tells the wild
        // value.
        auto sample = makeSample(2, 3, kPixels2x3, offset < length ? offset : 32);
        // Writes the entry's offset field, bytes 12 to 15, lowest byte first: 0xFFFFFFF0 becomes
        // F0 FF FF FF.
        for (int i = 0; i < 4; ++i) {
            sample[12 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
        }
        setBlockSize(sample, size);
        // Cuts the record to `length` or lengthens it with 0xEE. A length of 93 drops the last
        // pixel of the 94 bytes; 120 adds 26 bytes after it, none of which may be taken for
        // pixels.
        sample.resize(length, 0xEE);
        return sample;
    };
    // 3 bytes of data for 6 pixels.
    const auto shortData = [](auto change) {
        // The block has 56 + 3 = 59 bytes where 2 x 3 pixels need 62, so there is no image to
        // save. The headers are complete, so what they declare can still be told.
        DeclaredHeader h;
        change(h);
        return makeSample(2, 3, {1, 2, 3}, 32, h);
    };
    const auto wsq = shortData([](DeclaredHeader& h) { h.compression = 2; });
    const auto fourBit = shortData([](DeclaredHeader& h) { h.pixelDepth = 4; });
    const std::string notSaved = "ridgescan: a capture from unit 3 not saved: ";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> sample;
        std::string err;
    };
    // Most cases sit right at a limit. 31 bytes is one less than the block table, and 55 one less
    // than the headers. A block of 63 bytes at 32 ends at 95, one past the sample. Offset 24 is
    // the table's last 8-byte entry. The wild offset checks the width of the sum: 4294967280 + 62
    // would wrap to 46 in 32 bits and seem to fit into 94 bytes, while in 64 bits it is
    // 4294967342.
    const Case cases[] = {
        {"too short for the block table", std::vector<std::uint8_t>(31, 0),
         notSaved + "its sample (31 bytes) is too short for the record's block table\n"},
        {"the block's size is 0", withBlock(32, 0, 32),
         notSaved + "its sample has no standard data block (the block's size is 0)\n"},
        {"an unused entry, {0, 0}", withBlock(0, 0, 94),
         notSaved + "its sample has no standard data block (the block's size is 0)\n"},
        {"its offset inside the block table", withBlock(0, 62, 94),
         notSaved +
             "its standard data block (62 bytes at offset 0) starts inside the record's block "
             "table\n"},
        {"its offset at the table's last entry", withBlock(24, 62, 94),
         notSaved +
             "its standard data block (62 bytes at offset 24) starts inside the record's block "
             "table\n"},
        {"shorter than the header", withBlock(32, 20, 52),
         notSaved +
             "its standard data block (20 bytes at offset 32) is too short for the finger image "
             "header and record (56 bytes)\n"},
        {"the header without its record", withBlock(32, 55, 87),
         notSaved +
             "its standard data block (55 bytes at offset 32) is too short for the finger image "
             "header and record (56 bytes)\n"},
        {"running past the sample", withBlock(32, 63, 94),
         notSaved +
             "its standard data block (63 bytes at offset 32) runs past the end of the sample "
             "(94 bytes)\n"},
        {"a wild offset", withBlock(0xFFFFFFF0u, 62, 94),
         notSaved +
             "its standard data block (62 bytes at offset 4294967280) runs past the end of the "
             "sample (94 bytes)\n"},
        {"its image past the block's end", withBlock(32, 61, 93),
         notSaved +
             "2 x 3 pixels; the sample declares 500 x 500 ppi, 8-bit pixels, uncompressed; its "
             "2 x 3 bytes run past the end of its data block\n"},
        // The record goes on past the block (a vendor's block): its bytes are not the image's.
        {"its image past the block's end, the record going on", withBlock(32, 61, 120),
         notSaved +
             "2 x 3 pixels; the sample declares 500 x 500 ppi, 8-bit pixels, uncompressed; its "
             "2 x 3 bytes run past the end of its data block\n"},
        {"a compressed image's data", wsq,
         notSaved +
             "2 x 3 pixels; the sample declares 500 x 500 ppi, 8-bit pixels, WSQ-compressed; "
             "ridgescan saves only uncompressed 8-bit images, and this one's image data is "
             "shorter than 2 x 3 bytes\n"},
        {"a 4-bit image's data", fourBit,
         notSaved + "2 x 3 pixels; the sample declares 500 x 500 ppi, 4-bit pixels, uncompressed; "
                    "ridgescan saves only uncompressed 8-bit images, and this one's image data is "
                    "shorter than 2 x 3 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake().reset();
        fake().cycles.push_back(sampleCycle(0, c.sample));
        CoutCapture stdOut;
        test_support::CerrCapture stdErr;
        // A sample that cannot be used still ends with status 0, the platform's own answer. The
        // reason goes to standard error, and standard output stops after the byte count.
        ASSERT_EQ(captureOnce(), 0);
        EXPECT_EQ(stdErr.text(), c.err);
        EXPECT_EQ(stdOut.text(), kCalling + "Swipe processed - Unit ID: 3\nCaptured " +
                                     std::to_string(c.sample.size()) + " bytes.\n");
        EXPECT_TRUE(std::filesystem::is_empty("data"));
        EXPECT_FALSE(std::filesystem::exists("rawData.bin"));
        // Exactly one "free" in each case: leaving early on a bad block must neither skip it nor
        // do it twice.
        EXPECT_EQ(std::count(fake().calls.begin(), fake().calls.end(), "free"), 1);
    }
    // No sample at all: nothing to read.
    fake().reset();
    // A default cycle succeeds without a sample. The text differs from that of a sample too short
    // for its table, although readStandardBlock gives NoTable for a null pointer as well, so the
    // caller has to tell the two apart.
    FakeCycle none;
    none.unitId = 3;
    fake().cycles.push_back(none);
    CoutCapture stdOut;
    test_support::CerrCapture stdErr;
    ASSERT_EQ(captureOnce(), 0);
    EXPECT_EQ(stdErr.text(), notSaved + "the platform handed over no sample\n");
}

// Standard output that lets the text through only when it is flushed, as a pipe or a file does.
class FlushedOutput : public std::streambuf {
  public:
    // Takes the place of standard output's buffer for as long as the object lives; the destructor
    // restores the former one, so the object must not outlive the code it watches.
    FlushedOutput() : old_(std::cout.rdbuf(this)) {}
    ~FlushedOutput() override { std::cout.rdbuf(old_); }
    FlushedOutput(const FlushedOutput&) = delete;
    FlushedOutput& operator=(const FlushedOutput&) = delete;
    const std::string& flushed() const { return flushed_; }

  protected:
    // Without a put area each character passes through here and is held as pending. It does not
    // count as visible until a flush.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            pending_ += traits_type::to_char_type(c);
        }
        return traits_type::not_eof(c);
    }
    // A flush of the stream ends up here. Text moves over in the order it was written, and 0 tells
    // the stream that the flush succeeded.
    int sync() override {
        flushed_ += pending_;
        pending_.clear();
        return 0;
    }

  private:
    std::string pending_;
    std::string flushed_;
    std::streambuf* old_;
};

// Someone at the console has to see the prompt before the program blocks waiting for a finger, and
// the result before the files are written. Text that was written but not flushed would be missing
// from `seen`.
TEST_F(CaptureCycleTest, EveryLineIsOutBeforeTheWaitForAFingerAndBeforeTheSave) {
    fake().cycles.push_back(sampleCycle(0, makeSample(2, 3, kPixels2x3)));
    FlushedOutput out;
    std::vector<std::string> seen;
    // The callback gets the bare name of a call, "capture", not the logged form with its
    // arguments. It runs while the call is in progress, so it sees exactly what had been flushed
    // by then.
    fake().onCall = [&](const std::string& call) {
        if (call == "capture" || call == "clock") {  // the clock is read when saving starts
            seen.push_back(call + ": " + out.flushed());
        }
    };
    ASSERT_EQ(captureOnce(), 0);
    // The callback refers to locals of this test, while the fake lives on after it, so it is taken
    // off before they go.
    fake().onCall = nullptr;
    EXPECT_EQ(seen,
              (std::vector<std::string>{"capture: " + kCalling,
                                        "clock: " + kCalling +
                                            "Swipe processed - Unit ID: 3\nCaptured 94 bytes.\n"
                                            "Image resolution: 2 x 3\n"}));
}

// The folder is not created on demand: a missing one costs the bitmap but neither the dump nor the
// status. The bare path on standard output tells which file was not written.
TEST_F(CaptureCycleTest, MissingDataDirectoryPrintsTheBitmapPathAndStillWritesTheDump) {
    std::filesystem::remove("data");
    fake().cycles.push_back(sampleCycle(0, makeSample(2, 3, kPixels2x3)));
    CoutCapture out;
    ASSERT_EQ(captureOnce(), 0);
    EXPECT_EQ(out.text(), kCalling +
                              "Swipe processed - Unit ID: 3\nCaptured 94 bytes.\n"
                              "Image resolution: 2 x 3\n"
                              "data/ridgeScan_2026.12.5.16.4.7.89.bmp\n");
    EXPECT_FALSE(std::filesystem::exists("data"));
    EXPECT_EQ(readBytes("rawData.bin"), kPixels2x3);
}

// A 0 x 0 image needs 56 + 0 bytes, which a block of headers alone provides, so it counts as an
// image and not as an absent one. The bitmap is then its 54 header bytes without any rows.
TEST_F(CaptureCycleTest, EmptyImageStillWritesHeadersAndAnEmptyDump) {
    fake().cycles.push_back(sampleCycle(0, makeSample(0, 0, {})));
    CoutCapture out;
    ASSERT_EQ(captureOnce(), 0);
    EXPECT_NE(out.text().find("Image resolution: 0 x 0\n"), std::string::npos);
    EXPECT_EQ(readBytes("data/ridgeScan_2026.12.5.16.4.7.89.bmp").size(), 54u);
    // The dump must exist although it has nothing in it: an empty file and no file are different
    // results.
    EXPECT_TRUE(std::filesystem::exists("rawData.bin"));
    EXPECT_EQ(std::filesystem::file_size("rawData.bin"), 0u);
}

// Status 1 and status 0 both keep the loop going, and so does the second cycle's lack of a sample.
// The negative status of the third ends it, which leaves one of the four cycles unused and three
// opens matched by three closes.
TEST_F(CaptureCycleTest, LoopRunsWhileStatusIsNotNegative) {
    FakeCycle positive = sampleCycle(1, makeSample(2, 3, kPixels2x3));
    FakeCycle zero;
    FakeCycle failing;
    failing.captureStatus = kDeviceGone;
    FakeCycle never;  // after the failure nothing more is asked
    fake().cycles = {positive, zero, failing, never};
    CoutCapture out;
    runCaptureLoop();
    const auto opens = std::count(fake().calls.begin(), fake().calls.end(), kOpen);
    EXPECT_EQ(opens, 3);
    EXPECT_EQ(fake().cycles.size(), 1u);
    EXPECT_EQ(std::count(fake().calls.begin(), fake().calls.end(), "close"), 3);
}

// The loop looks at the status of the whole cycle, so a failed open ends it just as a failed
// capture does. The first cycle succeeds, the second cannot open, and the third has to stay in the
// queue.
TEST_F(CaptureCycleTest, LoopStopsAtAnOpenFailure) {
    FakeCycle openFails;
    openFails.openStatus = static_cast<HRESULT>(0x80004005u);
    fake().cycles = {FakeCycle{}, openFails, FakeCycle{}};
    CoutCapture out;
    runCaptureLoop();
    EXPECT_EQ(fake().cycles.size(), 1u);
    EXPECT_NE(out.text().find("WinBioOpenSession failed. hr = 0x80004005\n"), std::string::npos);
}

// The biometric framework serves the window with the focus: the console window is brought to the
// front before every capture, with what GetConsoleWindow answered. Where Windows keeps another
// window in front, or the console's window is a pseudo-console's hidden one, the user is told on
// standard error, before that capture waits, what to do; standard output is the same whatever
// the focus. A program with no console window asks for nothing and says nothing.
TEST_F(CaptureCycleTest, TheConsoleWindowIsAskedToTheFrontAndTheUserToldWhenItIsNot) {
    // Makes a window handle out of a plain number. It serves as a value to compare and to log:
    // 0x2a0 is 672, hence "focus(672)" below.
    const auto window = [](std::uintptr_t value) { return reinterpret_cast<HWND>(value); };
    const std::string click = test_support::kFocusElsewhereLine;
    const std::string classic = test_support::kHiddenConsoleLine;
    // `granted` and `switched` are separate because Windows can accept the request before the
    // foreground has changed. `visible` is what tells a pseudo-console's hidden window from an
    // ordinary one.
    struct Case {
        const char* name;
        HWND console;
        bool granted;   // what SetForegroundWindow answers
        bool switched;  // whether GetForegroundWindow then answers the console window
        bool visible;
        std::vector<std::string> focusAndCaptures;
        std::string line;  // on standard error before each capture
    };
    const std::string focus = "focus(672)";
    // The request is repeated before each of the three captures, since the focus can move to
    // another window in between.
    const std::vector<std::string> focusEach = {focus, kCapture, focus, kCapture, focus, kCapture};
    // No advice is due if the console window is in front, or if it is visible and the request was
    // granted. Otherwise the advice depends on visibility: a visible window calls for the click
    // line, a hidden one for the other, even where the request was said to succeed. With no window
    // at all there is neither a request nor a line.
    const Case cases[] = {
        {"brought to the front", window(0x2a0), true, true, true, focusEach, ""},
        {"brought to the front, the foreground not switched yet", window(0x2a0), true, false, true,
         focusEach, ""},
        {"refused: another window has the focus", window(0x2a0), false, false, true, focusEach,
         click},
        {"a pseudo-console's hidden window", window(0x2a0), false, false, false, focusEach,
         classic},
        {"a pseudo-console's hidden window, said to be brought", window(0x2a0), true, false, false,
         focusEach, classic},
        {"a pseudo-console's hidden window in front", window(0x2a0), false, true, false, focusEach,
         ""},
        {"no console window", nullptr, true, true, true, {kCapture, kCapture, kCapture}, ""},
    };
    // Keeps the first case's standard output as the measure for the rest.
    std::string firstOut;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Just the log is cleared, as the settings that matter here are all assigned below. The
        // bitmaps stay, so later cases save under numbered names; those appear in lines that are
        // cut out before the comparison.
        fake().calls.clear();
        fake().consoleWindow = c.console;
        fake().foregroundGranted = c.granted;
        fake().foregroundSwitches = c.switched;
        fake().consoleVisible = c.visible;
        // The image viewer the user clicked, or the console window.
        fake().foregroundWindow = c.switched ? c.console : window(0x3b0);
        FakeCycle failing;
        failing.captureStatus = kDeviceGone;
        // Three captures for each case: one saved, one without a sample and one that fails. The
        // failure ends the loop, and the first two check that neither kind of result disturbs the
        // focus lines.
        fake().cycles = {sampleCycle(0, makeSample(2, 3, kPixels2x3)), FakeCycle{}, failing};
        CoutCapture out;
        test_support::CerrCapture err;
        std::vector<std::string> errorBeforeCapture;
        // What became of each capture is said too, after it; not looked at here.
        const auto focusLines = [&err] {
            // Works on a copy and cuts whole lines, from the words that start them through the
            // newline. The search resumes at the same place because the text behind the cut has
            // moved up to it.
            std::string text = err.text();
            for (const char* said : {"ridgescan: data/", "ridgescan: a capture from"}) {
                for (std::size_t at = text.find(said); at != std::string::npos;
                     at = text.find(said)) {
                    text.erase(at, text.find('\n', at) + 1 - at);
                }
            }
            return text;
        };
        // Takes a snapshot at the moment a capture begins, which shows whether the advice came
        // before the wait and not after it.
        fake().onCall = [&](const std::string& call) {
            if (call == "capture") {
                errorBeforeCapture.push_back(focusLines());
            }
        };
        runCaptureLoop();
        // The callback refers to variables of this pass through the loop, so it must not stay
        // behind for the next one.
        fake().onCall = nullptr;
        std::vector<std::string> focusAndCaptures;
        // Drops the opens, closes, frees and clock reads, leaving just the order in which requests
        // for the focus and captures alternate.
        for (const std::string& call : fake().calls) {
            if (call.starts_with("focus") || call.starts_with("capture")) {
                focusAndCaptures.push_back(call);
            }
        }
        EXPECT_EQ(focusAndCaptures, c.focusAndCaptures);
        // Standard error accumulates: before the second capture the line stands there twice,
        // before the third three times. The check after the loop finds no fourth, so nothing more
        // is said once the last capture has begun.
        EXPECT_EQ(errorBeforeCapture,
                  (std::vector<std::string>{c.line, c.line + c.line, c.line + c.line + c.line}));
        EXPECT_EQ(focusLines(), c.line + c.line + c.line);
        if (firstOut.empty()) {
            firstOut = out.text();
        }
        EXPECT_EQ(out.text(), firstOut);
    }
}

// The fake itself: a capture that no cycle was queued for is misuse, not undefined behaviour.
TEST(FakePlatformTest, CaptureWithNothingQueuedIsRecordedAsAFault) {
    // The fixture is not used here, because its TearDown would fail on the fault that this test
    // provokes on purpose. The test therefore resets the shared fake itself, at the start and at
    // the end.
    FakePlatform::get().reset();
    FakeCycle opens;
    FakePlatform::get().cycles.push_back(opens);
    WINBIO_SESSION_HANDLE session = 0;
    ASSERT_EQ(WinBioOpenSession(8, 1, 1, nullptr, 0, nullptr, &session), 0);
    // The outputs start from values that the checks below do not expect, so the 0 in `size` must
    // have been written by the fake and is not a leftover.
    WINBIO_UNIT_ID unit = 7;
    WINBIO_BIR* sample = nullptr;
    SIZE_T size = 7;
    WINBIO_REJECT_DETAIL reject = 7;
    // The open and this capture share the one queued cycle. The cycle has no sample, so the call
    // succeeds and records no fault.
    EXPECT_EQ(WinBioCaptureSample(session, 0, 0x20, &unit, &sample, &size, &reject), 0);
    EXPECT_TRUE(FakePlatform::get().faults.empty());
    // The same call once more, with the cycle used up: the answer is a negative status and a
    // recorded fault, so a test that captures too often ends in a readable failure.
    EXPECT_LT(WinBioCaptureSample(session, 0, 0x20, &unit, &sample, &size, &reject), 0);
    EXPECT_EQ(FakePlatform::get().faults,
              (std::vector<std::string>{"capture with no cycle queued"}));
    EXPECT_EQ(sample, nullptr);
    EXPECT_EQ(size, 0u);
    WinBioCloseSession(session);
    FakePlatform::get().reset();
}

}  // namespace
