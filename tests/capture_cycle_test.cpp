#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "app/capture_cycle.h"
#include "ridgescan/platform_api.h"
#include "tests/fake_platform.h"
#include "tests/test_support.h"

namespace {

using test_support::CoutCapture;
using test_support::readBytes;
using test_support::ScratchDir;

const std::string kOpen = "open(8,1,1,null,0,1)";
const std::string kCapture = "capture(session,0,32)";
const std::string kCalling = "Calling WinBioCaptureSample - Swipe sensor...\n";
constexpr auto kDeviceGone = static_cast<HRESULT>(0x8007048Fu);
constexpr auto kBadCapture = static_cast<HRESULT>(0x80098008u);

const std::vector<std::uint8_t> kPixels2x3 = {1, 2, 3, 4, 10, 255};

class CaptureCycleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FakePlatform::get().reset();
        FakePlatform::get().clock = SYSTEMTIME{2026, 12, 2, 5, 16, 4, 7, 89};
        std::filesystem::create_directory("data");
    }
    void TearDown() override {
        EXPECT_TRUE(FakePlatform::get().faults.empty()) << FakePlatform::get().faults.front();
        EXPECT_EQ(FakePlatform::get().liveSamples(), 0u) << "a sample was not freed";
    }
    FakePlatform& fake() { return FakePlatform::get(); }
    ScratchDir scratch_;
};

struct CycleCase {
    const char* name;
    FakeCycle cycle;
    HRESULT status;
    std::string output;
    std::vector<std::string> calls;
    bool saves;
};

FakeCycle sampleCycle(HRESULT status, std::vector<std::uint8_t> bytes) {
    FakeCycle cycle;
    cycle.captureStatus = status;
    cycle.unitId = 3;
    cycle.hasSample = true;
    cycle.sample = std::move(bytes);
    return cycle;
}

std::vector<CycleCase> cycleCases() {
    std::vector<CycleCase> cases;
    {
        FakeCycle cycle;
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
        cycle.rejectDetail = 8;
        cases.push_back({"bad capture",
                         cycle,
                         kBadCapture,
                         kCalling + "Bad capture; reason: 8\n",
                         {kOpen, kCapture, "close"},
                         false});
    }
    {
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
        cycle.unitId = 3;
        cases.push_back({"null sample",
                         cycle,
                         0,
                         kCalling + "Swipe processed - Unit ID: 3\nCaptured 0 bytes.\n",
                         {kOpen, kCapture, "close"},
                         false});
    }
    cases.push_back({"image",
                     sampleCycle(0, makeSample(2, 3, kPixels2x3)),
                     0,
                     kCalling + "Swipe processed - Unit ID: 3\nCaptured 94 bytes.\n"
                                "Image resolution: 2 x 3\n",
                     {kOpen, kCapture, "clock", "free", "close"},
                     true});
    cases.push_back({"positive success status",
                     sampleCycle(1, makeSample(2, 3, kPixels2x3)),
                     1,
                     kCalling + "Swipe processed - Unit ID: 3\nCaptured 94 bytes.\n"
                                "Image resolution: 2 x 3\n",
                     {kOpen, kCapture, "clock", "free", "close"},
                     true});
    cases.push_back({"image bytes end early",
                     sampleCycle(0, makeSample(2, 3, {1, 2, 3, 4, 10})),
                     0,
                     kCalling + "Swipe processed - Unit ID: 3\nCaptured 93 bytes.\n",
                     {kOpen, kCapture, "free", "close"},
                     false});
    {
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

TEST_F(CaptureCycleTest, EachPathPrintsCallsAndReturnsAsExpected) {
    for (const CycleCase& c : cycleCases()) {
        SCOPED_TRACE(c.name);
        fake().reset();
        fake().clock = SYSTEMTIME{2026, 12, 2, 5, 16, 4, 7, 89};
        std::filesystem::remove_all("data");
        std::filesystem::remove("rawData.bin");
        std::filesystem::create_directory("data");
        fake().cycles.push_back(c.cycle);
        HRESULT status = 0;
        std::string output;
        {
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
        EXPECT_EQ(bitmap, c.saves);
        EXPECT_EQ(std::filesystem::exists("rawData.bin"), c.saves);
    }
}

TEST_F(CaptureCycleTest, SavedImageHoldsTheSamplePixels) {
    fake().cycles.push_back(sampleCycle(0, makeSample(2, 3, kPixels2x3)));
    CoutCapture out;
    ASSERT_EQ(captureOnce(), 0);
    const auto bitmap = readBytes("data/ridgeScan_2026.12.5.16.4.7.89.bmp");
    ASSERT_EQ(bitmap.size(), 78u);  // 54 + 3 rows of (6 + 2)
    EXPECT_EQ(test_support::bitmapGray(bitmap), kPixels2x3);
    EXPECT_EQ(readBytes("rawData.bin"), kPixels2x3);
}

// What a sample's header declares is said on standard error, once a capture: its density in
// ppi, its depth and compression, and where it is not 8-bit uncompressed gray of one view, that
// the files hold its first width x height bytes. Standard output and the files are the same
// whatever the header says.
TEST_F(CaptureCycleTest, EachCaptureSaysWhatItsSampleDeclaresAndSavesTheSameBytes) {
    const std::string declares = "ridgescan: the sample declares ";
    const std::string notItsImage =
        ": the bitmap and rawData.bin saved from it hold the sample's first 2 x 3 bytes, not its "
        "image\n";
    const auto header = [](auto change) {
        DeclaredHeader h;
        change(h);
        return h;
    };
    struct Case {
        const char* name;
        DeclaredHeader header;
        std::string err;
    };
    const Case cases[] = {
        {"500 ppi", {}, declares + "500 x 500 ppi, 8-bit pixels, uncompressed\n"},
        {"197 pixels per cm", header([](DeclaredHeader& h) {
             h.horizontalDensity = h.verticalDensity = 197;
             h.scaleUnits = 2;
         }),
         declares + "197 x 197 pixels per cm (500 x 500 ppi), 8-bit pixels, uncompressed\n"},
        {"no density",
         header([](DeclaredHeader& h) { h.horizontalDensity = h.verticalDensity = 0; }),
         declares + "no density (0), 8-bit pixels, uncompressed\n"},
        {"1000 ppi",
         header([](DeclaredHeader& h) { h.horizontalDensity = h.verticalDensity = 1000; }),
         declares + "1000 x 1000 ppi, 8-bit pixels, uncompressed\n"},
        {"each direction its own", header([](DeclaredHeader& h) {
             h.horizontalDensity = 512;
             h.verticalDensity = 508;
         }),
         declares + "512 x 508 ppi, 8-bit pixels, uncompressed\n"},
        {"a unit of neither kind", header([](DeclaredHeader& h) { h.scaleUnits = 0; }),
         declares + "a density of 500 x 500 in scale units 0, neither ppi nor pixels per cm, "
                    "8-bit pixels, uncompressed\n"},
        {"16-bit pixels", header([](DeclaredHeader& h) { h.pixelDepth = 16; }),
         declares + "500 x 500 ppi, 16-bit pixels, uncompressed" + notItsImage},
        {"compressed", header([](DeclaredHeader& h) { h.compression = 2; }),
         declares + "500 x 500 ppi, 8-bit pixels, WSQ-compressed" + notItsImage},
        {"two views", header([](DeclaredHeader& h) { h.views = 2; }),
         declares + "500 x 500 ppi, 8-bit pixels, uncompressed, 2 views" + notItsImage},
        {"two finger images", header([](DeclaredHeader& h) { h.fingerImages = 2; }),
         declares + "500 x 500 ppi, 8-bit pixels, uncompressed, 2 finger images" + notItsImage},
    };
    const std::string out = kCalling +
                            "Swipe processed - Unit ID: 3\nCaptured 94 bytes.\n"
                            "Image resolution: 2 x 3\n";
    const auto bitmapOf2x3 = test_support::bitmapFile(kPixels2x3, 2, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake().reset();
        fake().clock = SYSTEMTIME{2026, 12, 2, 5, 16, 4, 7, 89};
        std::filesystem::remove("rawData.bin");
        fake().cycles.push_back(sampleCycle(0, makeSample(2, 3, kPixels2x3, 32, c.header)));
        CoutCapture stdOut;
        test_support::CerrCapture stdErr;
        ASSERT_EQ(captureOnce(), 0);
        EXPECT_EQ(stdErr.text(), c.err);
        EXPECT_EQ(stdOut.text(), out);
        EXPECT_EQ(readBytes("data/ridgeScan_2026.12.5.16.4.7.89.bmp"), bitmapOf2x3);
        EXPECT_EQ(readBytes("rawData.bin"), kPixels2x3);
    }
}

// A record too short for the header's fields declares nothing; one whose image runs past its end
// still declares its header. Neither is saved.
TEST_F(CaptureCycleTest, ASampleTooShortForItsHeaderOrItsImageSaysSo) {
    struct Case {
        const char* name;
        std::size_t size;
        std::string err;
    };
    const Case cases[] = {
        {"too short for the header", 32 + 49,
         "ridgescan: the sample is too short for its finger image header: density, pixel depth "
         "and compression not declared; nothing of it is saved\n"},
        {"the header, but not the image", 32 + 56 + 5,
         "ridgescan: the sample declares 500 x 500 ppi, 8-bit pixels, uncompressed; its image "
         "runs past the end of the sample, so nothing of it is saved\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake().reset();
        auto sample = makeSample(2, 3, kPixels2x3);
        sample.resize(c.size);
        fake().cycles.push_back(sampleCycle(0, sample));
        CoutCapture stdOut;
        test_support::CerrCapture stdErr;
        ASSERT_EQ(captureOnce(), 0);
        EXPECT_EQ(stdErr.text(), c.err);
        EXPECT_EQ(stdOut.text(), kCalling + "Swipe processed - Unit ID: 3\nCaptured " +
                                     std::to_string(c.size) + " bytes.\n");
        EXPECT_TRUE(std::filesystem::is_empty("data"));
        EXPECT_FALSE(std::filesystem::exists("rawData.bin"));
    }
}

// Standard output that lets the text through only when it is flushed, as a pipe or a file does.
class FlushedOutput : public std::streambuf {
  public:
    FlushedOutput() : old_(std::cout.rdbuf(this)) {}
    ~FlushedOutput() override { std::cout.rdbuf(old_); }
    FlushedOutput(const FlushedOutput&) = delete;
    FlushedOutput& operator=(const FlushedOutput&) = delete;
    const std::string& flushed() const { return flushed_; }

  protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            pending_ += traits_type::to_char_type(c);
        }
        return traits_type::not_eof(c);
    }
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

TEST_F(CaptureCycleTest, EveryLineIsOutBeforeTheWaitForAFingerAndBeforeTheSave) {
    fake().cycles.push_back(sampleCycle(0, makeSample(2, 3, kPixels2x3)));
    FlushedOutput out;
    std::vector<std::string> seen;
    fake().onCall = [&](const std::string& call) {
        if (call == "capture" || call == "clock") {  // the clock is read when saving starts
            seen.push_back(call + ": " + out.flushed());
        }
    };
    ASSERT_EQ(captureOnce(), 0);
    fake().onCall = nullptr;
    EXPECT_EQ(seen,
              (std::vector<std::string>{"capture: " + kCalling,
                                        "clock: " + kCalling +
                                            "Swipe processed - Unit ID: 3\nCaptured 94 bytes.\n"
                                            "Image resolution: 2 x 3\n"}));
}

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

TEST_F(CaptureCycleTest, EmptyImageStillWritesHeadersAndAnEmptyDump) {
    fake().cycles.push_back(sampleCycle(0, makeSample(0, 0, {})));
    CoutCapture out;
    ASSERT_EQ(captureOnce(), 0);
    EXPECT_NE(out.text().find("Image resolution: 0 x 0\n"), std::string::npos);
    EXPECT_EQ(readBytes("data/ridgeScan_2026.12.5.16.4.7.89.bmp").size(), 54u);
    EXPECT_TRUE(std::filesystem::exists("rawData.bin"));
    EXPECT_EQ(std::filesystem::file_size("rawData.bin"), 0u);
}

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
    const auto window = [](std::uintptr_t value) { return reinterpret_cast<HWND>(value); };
    const std::string click = test_support::kFocusElsewhereLine;
    const std::string classic = test_support::kHiddenConsoleLine;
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
    const std::vector<std::string> focusEach = {focus, kCapture, focus, kCapture, focus, kCapture};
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
    std::string firstOut;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake().calls.clear();
        fake().consoleWindow = c.console;
        fake().foregroundGranted = c.granted;
        fake().foregroundSwitches = c.switched;
        fake().consoleVisible = c.visible;
        // The image viewer the user clicked, or the console window.
        fake().foregroundWindow = c.switched ? c.console : window(0x3b0);
        FakeCycle failing;
        failing.captureStatus = kDeviceGone;
        fake().cycles = {sampleCycle(0, makeSample(2, 3, kPixels2x3)), FakeCycle{}, failing};
        CoutCapture out;
        test_support::CerrCapture err;
        std::vector<std::string> errorBeforeCapture;
        // What the first capture's sample declares is said too, after it; not looked at here.
        const auto focusLines = [&err] {
            std::string text = err.text();
            const std::size_t declared = text.find("ridgescan: the sample declares");
            if (declared != std::string::npos) {
                text.erase(declared, text.find('\n', declared) + 1 - declared);
            }
            return text;
        };
        fake().onCall = [&](const std::string& call) {
            if (call == "capture") {
                errorBeforeCapture.push_back(focusLines());
            }
        };
        runCaptureLoop();
        fake().onCall = nullptr;
        std::vector<std::string> focusAndCaptures;
        for (const std::string& call : fake().calls) {
            if (call.starts_with("focus") || call.starts_with("capture")) {
                focusAndCaptures.push_back(call);
            }
        }
        EXPECT_EQ(focusAndCaptures, c.focusAndCaptures);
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
    FakePlatform::get().reset();
    FakeCycle opens;
    FakePlatform::get().cycles.push_back(opens);
    WINBIO_SESSION_HANDLE session = 0;
    ASSERT_EQ(WinBioOpenSession(8, 1, 1, nullptr, 0, nullptr, &session), 0);
    WINBIO_UNIT_ID unit = 7;
    WINBIO_BIR* sample = nullptr;
    SIZE_T size = 7;
    WINBIO_REJECT_DETAIL reject = 7;
    EXPECT_EQ(WinBioCaptureSample(session, 0, 0x20, &unit, &sample, &size, &reject), 0);
    EXPECT_TRUE(FakePlatform::get().faults.empty());
    EXPECT_LT(WinBioCaptureSample(session, 0, 0x20, &unit, &sample, &size, &reject), 0);
    EXPECT_EQ(FakePlatform::get().faults,
              (std::vector<std::string>{"capture with no cycle queued"}));
    EXPECT_EQ(sample, nullptr);
    EXPECT_EQ(size, 0u);
    WinBioCloseSession(session);
    FakePlatform::get().reset();
}

}  // namespace
