#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e_fixture.h"
#include "tests/test_support.h"
#include "winbio/fprint_sensor.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using test_support::readBytes;

TEST_F(EndToEnd, EveryPathOfACycleInOneRun) {
    // Five steps open five sessions, but only the two fingers and the truncated one hand out a
    // sample, hence three in the books. The bad capture ends the loop, so kGone does not follow.
    const Run r = run("finger:4x3,nosample,truncated:6x5,finger:0x0,bad:7");
    // The 4 x 3 finger counts 112 + 12 = 124 bytes. The truncated one has 15 of its 6 x 5 = 30
    // pixels, so 127 bytes, and no resolution is printed for it.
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
    // The delay given here is appended after the fixture's "0" and set later, so it is the one
    // that holds.
    const Run r = run("finger:33x17*3", {{"RIDGESCAN_SIM_DELAY_MS", "3"}});
    EXPECT_EQ(r.out, image(33, 17) + image(33, 17) + image(33, 17) + kCalling + kGone);
    EXPECT_EQ(r.child.exitCode, 0);
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 3u);
    for (std::uint64_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto bitmap = readBytes(saved[i].path);
        // A row of 33 pixels takes 33 * 3 = 99 bytes and one of padding to reach a multiple of
        // four; 17 rows and the 54 header bytes make 1754.
        ASSERT_EQ(bitmap.size(), 54u + 17 * (99 + 1));
        EXPECT_EQ(test_support::bitmapGray(bitmap), generated(i, 33, 17));
    }
    // Each capture replaces the raw file, so the pixels of the third, number 2, are left.
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(2, 33, 17));
}

// With no setting the readers serve, as Windows serves its pool: here none is plugged in (and a
// build without libfprint, as the Windows stand-in is, has none to serve), so the run ends as a
// run with no reader does, saying why. Settings given empty are unset; arguments are ignored.
TEST_F(EndToEnd, WithNoSettingTheReadersServeAndNoneIsThere) {
    const std::string empty;
    const Run r =
        run(&empty, {{"RIDGESCAN_SENSOR", ""}, {"RIDGESCAN_SIM_DELAY_MS", ""}}, {"--help"});
    EXPECT_EQ(r.out, "WinBioOpenSession failed. hr = 0x8007048f\n");
    EXPECT_EQ(r.child.exitCode, 0);
    const std::string why =
        onWindows() || !winbio_standin::fprintSupported()
            ? "winbio: this build has no libfprint, so it serves no reader: install "
              "libfprint-2-dev, libglib2.0-dev and libgusb-dev, then configure and build again; "
              "RIDGESCAN_SENSOR=sim runs the simulated sensor, whose fingers are made up\n"
            : "winbio: no capture-capable sensor was found: libfprint lists no reader that "
              "delivers images (the reader is not plugged in, this libfprint does not support "
              "it, or it is a match-on-chip sensor, which delivers no images)\n";
    EXPECT_EQ(r.err, "ridgescan: WinBioEnumBiometricUnits lists no unit\n" + why +
                         "winbio: books: 0 sessions opened, 0 closed; 0 samples handed out, "
                         "0 freed; 0 unit lists handed out, 0 freed\n");
    EXPECT_TRUE(captures().empty());
    EXPECT_FALSE(fs::exists(file("rawData.bin")));
}

// Asked for by name, the simulated sensor plays five fingers of 256 x 360, and says first that
// they are made up.
TEST_F(EndToEnd, DefaultScriptIsFiveDefaultFingers) {
    const auto before = std::chrono::system_clock::now();
    const Run r = run(nullptr, {{"RIDGESCAN_SENSOR", "sim"}, {"TZ", "Pacific/Kiritimati"}},
                      {"--help", "ignored"});
    const auto after = std::chrono::system_clock::now();
    std::string expected;
    for (int i = 0; i < 5; ++i) {
        expected += image(256, 360);
    }
    EXPECT_EQ(r.out, expected + kCalling + kGone);
    EXPECT_EQ(r.child.exitCode, 0);
    EXPECT_TRUE(r.err.starts_with(
        "winbio: the simulated sensor serves this run: its fingers are made up, and are no "
        "reader's (RIDGESCAN_SENSOR=sim, RIDGESCAN_SIM or RIDGESCAN_SIM_DELAY_MS asked for it)\n"))
        << r.err;
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 5u);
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

// Before the first prompt the program says which units the pool holds; the simulated sensor's is
// said to be simulated. Each capture then ends with a line on standard error that names its
// bitmap as it is on the disk (two in one millisecond take a numbered name), its unit, its size
// and what its sample declares, as the program reads it from the record: the simulated sensor
// declares 500 ppi, 8-bit and uncompressed unless its script says otherwise. A capture that is
// not saved says why. Standard output and the files are the same whatever it declares.
TEST_F(EndToEnd, EachCaptureSaysItsFileAndWhatItsSampleDeclares) {
    const Run r =
        run("finger:4x3,finger:4x3/197ppcm,finger:4x3/0ppi/16bit,truncated:4x3/wsq,nosample,"
            "finger:4x3/118ppcm");
    EXPECT_EQ(r.out, image(4, 3) + image(4, 3) + image(4, 3) + swipe(kRecordOverhead + 6) +
                         swipe(0) + image(4, 3) + kCalling + kGone);
    std::vector<std::string> said;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("ridgescan: ")) {
            said.push_back(line);
        }
    }
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 4u);
    const auto named = [&saved](std::size_t i) {
        return "ridgescan: data/" + saved[i].path.filename().string() + " saved from unit 1: ";
    };
    EXPECT_EQ(said,
              (std::vector<std::string>{
                  kSimUnitLine.substr(0, kSimUnitLine.size() - 1),
                  named(0) + "4 x 3 pixels; the sample declares 500 x 500 ppi, 8-bit pixels, "
                             "uncompressed",
                  named(1) + "4 x 3 pixels; the sample declares 197 x 197 pixels per cm (500 x "
                             "500 ppi), 8-bit pixels, uncompressed",
                  named(2) + "4 x 3 pixels; the sample declares no density (0), 16-bit pixels, "
                             "uncompressed; ridgescan saves only uncompressed 8-bit images: what "
                             "is saved of this one is the 4 x 3 bytes its image data starts "
                             "with, not its image",
                  "ridgescan: a capture from unit 1 not saved: 4 x 3 pixels; the sample "
                  "declares 500 x 500 ppi, 8-bit pixels, WSQ-compressed; ridgescan saves only "
                  "uncompressed 8-bit images, and this one's image data is shorter than 4 x 3 "
                  "bytes",
                  "ridgescan: a capture from unit 1 not saved: the platform handed over no "
                  "sample",
                  named(3) + "4 x 3 pixels; the sample declares 118 x 118 pixels per cm (300 x "
                             "300 ppi), 8-bit pixels, uncompressed",
              }))
        << r.err;
    // The truncated finger took a swipe of its own.
    const std::uint64_t swipes[] = {0, 1, 2, 4};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(readBytes(saved[i].path),
                  test_support::bitmapFile(generated(swipes[i], 4, 3), 4, 3));
    }
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(4, 4, 3));
}

const std::string kMadeUp =
    "winbio: the simulated sensor serves this run: its fingers are made up, and are no reader's "
    "\\(RIDGESCAN_SENSOR=sim, RIDGESCAN_SIM or RIDGESCAN_SIM_DELAY_MS asked for it\\)\n";

std::string books(unsigned sessions, unsigned unitLists = 1) {
    const std::string n = std::to_string(sessions);
    const std::string u = std::to_string(unitLists);
    return "winbio: books: " + n + " sessions opened, " + n +
           " closed; 0 samples handed out, 0 freed; " + u + " unit lists handed out, " + u +
           " freed\n";
}

const std::string kSimUnit = test_support::regexEscape(kSimUnitLine);
const std::string kNoUnit = "ridgescan: WinBioEnumBiometricUnits lists no unit\n";

TEST_F(EndToEnd, FailuresEndTheLoopWithExitCodeZero) {
    struct Case {
        const char* script;
        const char* sensor;
        std::string out;
        std::string err;  // all of standard error, as a regular expression
    };
    const Case cases[] = {
        {"open-fail:0x80098003", nullptr, "WinBioOpenSession failed. hr = 0x80098003\n",
         kMadeUp + kSimUnit + books(0)},
        {"fail:0x80004005", nullptr, kCalling + "WinBioCaptureSample failed.hr = 0x80004005\n",
         kMadeUp + kSimUnit + books(1)},
        {"bad:10", nullptr, kCalling + "Bad capture; reason: 10\n", kMadeUp + kSimUnit + books(1)},
        {"nosample", nullptr, swipe(0) + kCalling + kGone,
         kMadeUp + kSimUnit +
             "ridgescan: a capture from unit 1 not saved: the platform handed over no sample\n" +
             books(2)},
        {"nosample,finger:2x2*2,wobble", nullptr, "WinBioOpenSession failed. hr = 0x80070057\n",
         kNoUnit +
             "winbio: RIDGESCAN_SIM: cannot parse step 'wobble': 'wobble' is not a step; the "
             "steps are finger, finger:WxH, .*\n" +
             books(0, 0)},
        {"finger", "usb", "WinBioOpenSession failed. hr = 0x80070057\n",
         kNoUnit +
             R"(winbio: RIDGESCAN_SENSOR=usb is not a sensor this build can serve \(it serves: )"
             R"(sim(, fprint\)|; fprint needs libfprint: install libfprint-2-dev, libglib2.0-dev )"
             R"(and libgusb-dev, then configure and build again\))\n)" +
             books(0, 0)},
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

// A replace of the dump cut short between its two steps (where a rename cannot replace a file)
// left the older dump aside under the program's own name; the next start, on every platform,
// gives it its name back where no dump has it, and removes it where a whole one is there. A
// folder at either name stays as it is, and so does the aside dump beside a folder at the dump's
// name. Files of the user's, rawData.bin.previous among them, are never touched: not by the start,
// nor by the captures after it.
TEST_F(EndToEnd, AStartSettlesADumpLeftAsideAndTouchesNothingElse) {
    using Bytes = std::vector<std::uint8_t>;
    const Bytes older = {7, 7, 7};
    const Bytes latest = {8, 9};
    const Bytes users = {'m', 'i', 'n', 'e'};
    enum class At { Nothing, File, Folder };
    struct Case {
        const char* name;
        At aside;
        At dump;
        bool captures;  // three captures after the start
        At asideAfter;
        std::optional<Bytes> dumpAfter;  // a folder where none
    };
    const Case cases[] = {
        {"no dump has the name", At::File, At::Nothing, false, At::Nothing, older},
        {"a whole dump has the name", At::File, At::File, false, At::Nothing, latest},
        {"a folder at the dump's name", At::File, At::Folder, false, At::File, std::nullopt},
        {"a folder at the aside name", At::Folder, At::Nothing, false, At::Folder, std::nullopt},
        {"the user's files alone, beside a dump", At::Nothing, At::File, false, At::Nothing,
         latest},
        {"the user's files alone, no dump", At::Nothing, At::Nothing, false, At::Nothing,
         std::nullopt},
        {"the user's files, then three captures", At::Nothing, At::File, true, At::Nothing,
         generated(2, 4, 3)},
    };
    const auto make = [](const fs::path& path, At what, const Bytes& bytes) {
        if (what == At::File) {
            test_support::writeBytes(path, bytes);
        } else if (what == At::Folder) {
            fs::create_directory(path);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshDirectory();
        make(file(kAsideDump.c_str()), c.aside, older);
        make(file("rawData.bin"), c.dump, latest);
        for (const char* name : {"rawData.bin.previous", "rawData.bin.bak", "notes.txt"}) {
            test_support::writeBytes(file(name), users);
        }
        const Run r = run(c.captures ? "finger:4x3*3" : "open-fail:0x80098003");
        EXPECT_EQ(r.out, c.captures ? image(4, 3) + image(4, 3) + image(4, 3) + kCalling + kGone
                                    : "WinBioOpenSession failed. hr = 0x80098003\n");
        if (c.dumpAfter) {
            EXPECT_EQ(readBytes(file("rawData.bin")), *c.dumpAfter);
        } else {
            EXPECT_EQ(fs::is_directory(file("rawData.bin")), c.dump == At::Folder);
            EXPECT_EQ(fs::exists(file("rawData.bin")), c.dump == At::Folder);
        }
        EXPECT_EQ(fs::is_regular_file(file(kAsideDump.c_str())), c.asideAfter == At::File);
        EXPECT_EQ(fs::is_directory(file(kAsideDump.c_str())), c.asideAfter == At::Folder);
        if (c.asideAfter == At::File) {
            EXPECT_EQ(readBytes(file(kAsideDump.c_str())), older);
        }
        for (const char* name : {"rawData.bin.previous", "rawData.bin.bak", "notes.txt"}) {
            EXPECT_EQ(readBytes(file(name)), users) << name;
        }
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
        // The inner scope closes the stream, so the file is complete before the program starts.
        std::ofstream blocker(file("data"));
        blocker << "not a directory";
    }
    const Run r = run("finger:3x2,finger:2x2");
    // The group matches once per capture, with "\\d x 2" covering both 3 x 2 and 2 x 2. The path
    // line after each resolution is what a bitmap that could not be saved adds.
    const std::string expected(
        "(Calling WinBioCaptureSample - Swipe sensor...\nSwipe processed - Unit ID: 1\n"
        "Captured \\d+ bytes.\nImage resolution: \\d x 2\n"
        "data/ridgeScan_\\d+\\.\\d+\\.\\d+\\.\\d+\\.\\d+\\.\\d+\\.\\d+\\.bmp\n){2}" +
        kCalling + kGone);
    EXPECT_TRUE(test_support::regexMatch(r.out, expected)) << r.out;
    EXPECT_EQ(r.child.exitCode, 0);
    // The raw file lies outside data, so it is still written; the second finger, number 1, is the
    // last.
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(1, 2, 2));
}

}  // namespace
