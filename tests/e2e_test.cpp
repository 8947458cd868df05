#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e_fixture.h"
#include "tests/test_support.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using test_support::readBytes;

TEST_F(EndToEnd, EveryPathOfACycleInOneRun) {
    const Run r = run("finger:4x3,nosample,truncated:6x5,finger:0x0,bad:7");
    EXPECT_EQ(r.out, image(4, 3) + swipe(0) + swipe(kRecordOverhead + 15) + image(0, 0) + kCalling +
                         "Bad capture; reason: 7\n");
    EXPECT_TRUE(r.child.exited);
    EXPECT_EQ(r.child.exitCode, 0);
    EXPECT_NE(r.child.err.find("books: 5 sessions opened, 5 closed; 3 samples handed out, "
                               "3 freed"),
              std::string::npos)
        << r.child.err;
    // Both captures, in order, whole, whatever their names (two in one millisecond take a
    // numbered one); the truncated sample between them took a swipe and saved nothing.
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(readBytes(saved[0].path), test_support::bitmapFile(generated(0, 4, 3), 4, 3));
    EXPECT_EQ(readBytes(saved[1].path), test_support::bitmapFile({}, 0, 0));
    EXPECT_TRUE(fs::exists(file("rawData.bin")));
    EXPECT_EQ(fs::file_size(file("rawData.bin")), 0u);  // the last saved capture was 0 x 0
}

TEST_F(EndToEnd, CapturesAreSavedToTheByteInOrder) {
    const Run r = run("finger:33x17*3", {{"RIDGESCAN_SIM_DELAY_MS", "3"}});
    EXPECT_EQ(r.out, image(33, 17) + image(33, 17) + image(33, 17) + kCalling + kGone);
    EXPECT_EQ(r.child.exitCode, 0);
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 3u);
    for (std::uint64_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto bitmap = readBytes(saved[i].path);
        ASSERT_EQ(bitmap.size(), 54u + 17 * (99 + 1));
        EXPECT_EQ(test_support::bitmapGray(bitmap), generated(i, 33, 17));
    }
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(2, 33, 17));
}

TEST_F(EndToEnd, DefaultScriptIsFiveDefaultFingers) {
    // Settings given empty are unset; arguments are ignored.
    const std::string empty;
    run(&empty, {{"RIDGESCAN_SENSOR", ""}, {"RIDGESCAN_SIM_DELAY_MS", ""}}, {"--help"});
    const std::size_t emptySettingsCaptures = captures().size();
    freshDirectory();

    const auto before = std::chrono::system_clock::now();
    const Run r = run(nullptr, {{"TZ", "Pacific/Kiritimati"}}, {"--help", "ignored"});
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ(emptySettingsCaptures, 5u);
    std::string expected;
    for (int i = 0; i < 5; ++i) {
        expected += image(256, 360);
    }
    EXPECT_EQ(r.out, expected + kCalling + kGone);
    EXPECT_EQ(r.child.exitCode, 0);
    const auto saved = captures();
    ASSERT_FALSE(saved.empty());
    // Names carry UTC, whatever the local time zone says.
    auto ms = [](auto t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    };
    for (const Capture& c : saved) {
        EXPECT_GE(c.utcMs, ms(before));
        EXPECT_LE(c.utcMs, ms(after));
    }
    const auto raw = readBytes(file("rawData.bin"));
    EXPECT_EQ(raw, generated(4, 256, 360));
    EXPECT_EQ(test_support::bitmapGray(readBytes(saved.back().path)), raw);
}

// What each sample declares is said on standard error, a line each capture, as the program reads
// it from the record: the simulated sensor declares 500 ppi, 8-bit and uncompressed unless its
// script says otherwise. Standard output and the files are the same whatever it declares.
TEST_F(EndToEnd, EachCaptureSaysWhatItsSampleDeclares) {
    const Run r = run("finger:4x3,finger:4x3/197ppcm,finger:4x3/0ppi/16bit,truncated:4x3/wsq");
    EXPECT_EQ(r.out, image(4, 3) + image(4, 3) + image(4, 3) + swipe(kRecordOverhead + 6) +
                         kCalling + kGone);
    std::string declared;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("ridgescan: ")) {
            declared += line + "\n";
        }
    }
    EXPECT_EQ(declared,
              "ridgescan: the sample declares 500 x 500 ppi, 8-bit pixels, uncompressed\n"
              "ridgescan: the sample declares 197 x 197 pixels per cm (500 x 500 ppi), 8-bit "
              "pixels, uncompressed\n"
              "ridgescan: the sample declares no density (0), 16-bit pixels, uncompressed: the "
              "bitmap and rawData.bin saved from it hold the sample's first 4 x 3 bytes, not its "
              "image\n"
              "ridgescan: the sample declares 500 x 500 ppi, 8-bit pixels, WSQ-compressed; its "
              "image runs past the end of the sample, so nothing of it is saved\n")
        << r.err;
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 3u);
    for (std::uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(readBytes(saved[i].path), test_support::bitmapFile(generated(i, 4, 3), 4, 3));
    }
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(2, 4, 3));
}

std::string books(unsigned sessions) {
    const std::string n = std::to_string(sessions);
    return "winbio: books: " + n + " sessions opened, " + n +
           " closed; 0 samples handed out, 0 freed\n";
}

TEST_F(EndToEnd, FailuresEndTheLoopWithExitCodeZero) {
    struct Case {
        const char* script;
        const char* sensor;
        std::string out;
        std::string err;  // all of standard error, as a regular expression
    };
    const Case cases[] = {
        {"open-fail:0x80098003", nullptr, "WinBioOpenSession failed. hr = 0x80098003\n", books(0)},
        {"fail:0x80004005", nullptr, kCalling + "WinBioCaptureSample failed.hr = 0x80004005\n",
         books(1)},
        {"bad:10", nullptr, kCalling + "Bad capture; reason: 10\n", books(1)},
        {"nosample", nullptr, swipe(0) + kCalling + kGone, books(2)},
        {"nosample,finger:2x2*2,wobble", nullptr, "WinBioOpenSession failed. hr = 0x80070057\n",
         "winbio: RIDGESCAN_SIM: cannot parse step 'wobble': 'wobble' is not a step; the steps "
         "are finger, finger:WxH, .*\n" +
             books(0)},
        {"finger", "usb", "WinBioOpenSession failed. hr = 0x80070057\n",
         R"(winbio: RIDGESCAN_SENSOR=usb is not a sensor this build can serve \(it serves: )"
         R"(sim(, fprint\)|; fprint needs libfprint: install libfprint-2-dev and libglib2.0-dev, )"
         R"(then configure and build again\))\n)" +
             books(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        freshDirectory();
        std::vector<std::pair<std::string, std::string>> env;
        if (c.sensor != nullptr) {
            env.emplace_back("RIDGESCAN_SENSOR", c.sensor);
        }
        const Run r = run(c.script, env);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(r.child.exited);
        EXPECT_EQ(r.child.exitCode, 0);
        EXPECT_TRUE(test_support::regexMatch(r.err, c.err)) << r.err;
        EXPECT_TRUE(fs::is_directory(file("data")));
        EXPECT_TRUE(captures().empty());
        EXPECT_FALSE(fs::exists(file("rawData.bin")));
    }
}

TEST_F(EndToEnd, ExistingDataDirectoryIsUsedQuietly) {
    fs::create_directory(file("data"));
    const Run r = run("finger:5x5");
    EXPECT_EQ(r.out, image(5, 5) + kCalling + kGone);
    EXPECT_EQ(captures().size(), 1u);
}

TEST_F(EndToEnd, DataThatIsAFilePrintsTheBitmapPathAndKeepsGoing) {
    {
        std::ofstream blocker(file("data"));
        blocker << "not a directory";
    }
    const Run r = run("finger:3x2,finger:2x2");
    const std::string expected(
        "(Calling WinBioCaptureSample - Swipe sensor...\nSwipe processed - Unit ID: 1\n"
        "Captured \\d+ bytes.\nImage resolution: \\d x 2\n"
        "data/ridgeScan_\\d+\\.\\d+\\.\\d+\\.\\d+\\.\\d+\\.\\d+\\.\\d+\\.bmp\n){2}" +
        kCalling + kGone);
    EXPECT_TRUE(test_support::regexMatch(r.out, expected)) << r.out;
    EXPECT_EQ(r.child.exitCode, 0);
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(1, 2, 2));
}

}  // namespace
