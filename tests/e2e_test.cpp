// Runs the built program as its users do, in a fresh directory, against the simulated sensor.
// RIDGESCAN_E2E_PROGRAM names the program; RIDGESCAN_E2E_RUNNER, if set, is put in front of
// it (wine, for the Windows build).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "fingerprint.h"
#include "tests/child_process.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ChildOptions;
using test_support::ChildResult;
using test_support::readBytes;
using test_support::ScratchDir;

const std::string kCalling = "Calling WinBioCaptureSample - Swipe sensor...\n";
const std::string kGone = "WinBioCaptureSample failed.hr = 0x8007048f\n";
constexpr std::size_t kRecordOverhead = 112;  // block table, header block, finger headers

std::string swipe(unsigned bytes) {
    return kCalling + "Swipe processed - Unit ID: 1\nCaptured " + std::to_string(bytes) +
           " bytes.\n";
}

std::string image(unsigned width, unsigned height) {
    return swipe(static_cast<unsigned>(kRecordOverhead + width * height)) +
           "Image resolution: " + std::to_string(width) + " x " + std::to_string(height) + "\n";
}

std::vector<std::uint8_t> generated(std::uint64_t swipeNumber, std::uint16_t w, std::uint16_t h) {
    std::vector<std::uint8_t> bytes(std::size_t{w} * h);
    winbio_standin::generateFingerprint(swipeNumber, w, h, bytes.data(), bytes.size());
    return bytes;
}

// A capture file and the UTC time its name gives, as milliseconds since 1970.
struct Capture {
    fs::path path;
    long long utcMs;
};

long long daysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

const std::regex kNamePattern(R"(ridgeScan_(\d+)\.(\d+)\.(\d+)\.(\d+)\.(\d+)\.(\d+)\.(\d+)\.bmp)");

class EndToEnd : public ::testing::Test {
  protected:
    struct Run {
        ChildResult child;
        std::string out;  // standard output with Windows line ends made plain
    };

    static bool onWindows() { return std::getenv("RIDGESCAN_E2E_RUNNER") != nullptr; }

    Run run(const std::string* script, std::vector<std::pair<std::string, std::string>> env = {},
            std::vector<std::string> args = {}) {
        ChildOptions options;
        if (const char* runner = std::getenv("RIDGESCAN_E2E_RUNNER")) {
            std::istringstream words(runner);
            for (std::string word; words >> word;) {
                options.argv.push_back(word);
            }
        }
        const char* program = std::getenv("RIDGESCAN_E2E_PROGRAM");
        if (program == nullptr) {
            ADD_FAILURE() << "RIDGESCAN_E2E_PROGRAM is not set";
            return {};
        }
        options.argv.emplace_back(program);
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.cwd = dir_.path();
        options.unsetEnv = {"RIDGESCAN_SIM", "RIDGESCAN_SENSOR"};
        options.env = {{"RIDGESCAN_SIM_DELAY_MS", "0"}};
        if (script != nullptr) {
            options.env.emplace_back("RIDGESCAN_SIM", *script);
        }
        options.env.insert(options.env.end(), env.begin(), env.end());
        options.fileSizeLimit = fileSizeLimit_;
        options.addressSpaceLimit = addressSpaceLimit_;
        Run result{test_support::runChild(options), {}};
        result.out = result.child.out;
        if (onWindows()) {
            result.out = std::regex_replace(result.out, std::regex("\r\n"), "\n");
        }
        return result;
    }

    Run run(const std::string& script, std::vector<std::pair<std::string, std::string>> env = {}) {
        return run(&script, std::move(env));
    }

    // The bitmaps under data/, oldest first by the time in their names.
    std::vector<Capture> captures() const {
        std::vector<Capture> found;
        if (!fs::is_directory(dir_.path() / "data")) {
            return found;
        }
        for (const auto& entry : fs::directory_iterator(dir_.path() / "data")) {
            std::smatch m;
            const std::string name = entry.path().filename().string();
            if (!std::regex_match(name, m, kNamePattern)) {
                ADD_FAILURE() << "unexpected file " << name;
                continue;
            }
            auto field = [&](int i) { return std::stoll(m[i].str()); };
            const long long days = daysFromCivil(field(1), static_cast<unsigned>(field(2)),
                                                 static_cast<unsigned>(field(3)));
            const long long ms =
                (((days * 24 + field(4)) * 60 + field(5)) * 60 + field(6)) * 1000 + field(7);
            found.push_back({entry.path(), ms});
        }
        std::sort(found.begin(), found.end(),
                  [](const Capture& a, const Capture& b) { return a.utcMs < b.utcMs; });
        return found;
    }

    fs::path file(const char* name) const { return dir_.path() / name; }

    ScratchDir dir_;
    std::optional<unsigned long long> fileSizeLimit_;
    std::optional<unsigned long long> addressSpaceLimit_;
};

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
    const auto saved = captures();
    ASSERT_GE(saved.size(), 1u);  // two captures in one millisecond share a name
    ASSERT_LE(saved.size(), 2u);
    EXPECT_EQ(fs::file_size(saved.back().path), 54u);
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
    const auto before = std::chrono::system_clock::now();
    const Run r = run(nullptr, {{"TZ", "Pacific/Kiritimati"}}, {"--help", "ignored"});
    const auto after = std::chrono::system_clock::now();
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

TEST_F(EndToEnd, FailuresEndTheLoopWithExitCodeZero) {
    struct Case {
        const char* script;
        const char* sensor;
        std::string out;
        const char* err;
    };
    const Case cases[] = {
        {"open-fail:0x80098003", nullptr, "WinBioOpenSession failed. hr = 0x80098003\n", ""},
        {"fail:0x80004005", nullptr, kCalling + "WinBioCaptureSample failed.hr = 0x80004005\n", ""},
        {"bad:10", nullptr, kCalling + "Bad capture; reason: 10\n", ""},
        {"", nullptr, kCalling + kGone, ""},
        {"nosample,finger:2x2*2,wobble", nullptr, "WinBioOpenSession failed. hr = 0x80070057\n",
         "cannot parse step 'wobble'"},
        {"finger", "usb", "WinBioOpenSession failed. hr = 0x80070057\n", "RIDGESCAN_SENSOR=usb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::vector<std::pair<std::string, std::string>> env;
        if (c.sensor != nullptr) {
            env.emplace_back("RIDGESCAN_SENSOR", c.sensor);
        }
        const Run r = run(c.script, env);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(r.child.exited);
        EXPECT_EQ(r.child.exitCode, 0);
        EXPECT_NE(r.child.err.find(c.err), std::string::npos) << r.child.err;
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
    const std::regex expected(
        "(Calling WinBioCaptureSample - Swipe sensor...\nSwipe processed - Unit ID: 1\n"
        "Captured \\d+ bytes.\nImage resolution: \\d x 2\n"
        "data/ridgeScan_\\d+\\.\\d+\\.\\d+\\.\\d+\\.\\d+\\.\\d+\\.\\d+\\.bmp\n){2}" +
        kCalling + kGone);
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
    EXPECT_EQ(r.child.exitCode, 0);
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(1, 2, 2));
}

}  // namespace
