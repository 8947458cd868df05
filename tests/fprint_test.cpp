// Real libfprint, through its virtual image sensor: a feeder thread plays the finger on the
// sensor's socket while the program runs with RIDGESCAN_SENSOR=fprint.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e_fixture.h"
#include "tests/test_support.h"
#include "tests/virtual_sensor.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using test_support::readBytes;

using test_support::Touch;

Touch fingerTouch(std::uint64_t swipe) {
    return {256, 360, generated(swipe, 256, 360)};
}

class Fprint : public EndToEnd {
  protected:
    Run runWithFeeder(std::vector<Touch> touches,
                      std::vector<std::pair<std::string, std::string>> env = {}) {
        const std::string socketPath = (dir_->path() / "virtual-sensor").string();
        outFile_ = dir_->path() / "out.txt";
        std::thread feeder([&] {
            feederError_ = test_support::feedVirtualSensor(socketPath, touches,
                                                           [&] { return promptsIn(outFile_); });
        });
        env.emplace_back("RIDGESCAN_SENSOR", "fprint");
        env.emplace_back("FP_VIRTUAL_IMAGE", socketPath);
        Run r = run(nullptr, env);
        feeder.join();
        EXPECT_EQ(feederError_, "");
        const auto out = readBytes(outFile_);
        r.out.assign(out.begin(), out.end());
        return r;
    }

    std::string feederError_;
};

TEST_F(Fprint, ImagesThenARetryEndTheRunAsABadCapture) {
    // With every libfprint debug message switched on, standard output still holds only the
    // program's lines.
    const Run r =
        runWithFeeder({fingerTouch(0), fingerTouch(1), {-1, 1, {}}}, {{"G_MESSAGES_DEBUG", "all"}});
    EXPECT_EQ(r.out, image(256, 360) + image(256, 360) + kCalling + "Bad capture; reason: 9\n");
    EXPECT_EQ(r.child.exitCode, 0);
    EXPECT_NE(r.child.err.find("driver virtual_image"), std::string::npos) << r.child.err;
    EXPECT_NE(r.child.err.find("libfprint"), std::string::npos) << "no debug lines seen";
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 2u);
    // The reader, as the program says it before the first prompt; each capture's reader and
    // size, then its bitmap and what its record declares, as the program reads it: libfprint
    // reports no density for its virtual reader, so none is declared, never a made-up one.
    EXPECT_NE(r.child.err.find("ridgescan: unit 1: model \"Virtual image device for debugging\", "
                               "description \"libfprint driver virtual_image\", device instance id "
                               "\"FPRINT\\\\virtual_image\", sensor type swipe\n"),
              std::string::npos)
        << r.child.err;
    std::size_t at = 0;
    for (const Capture& capture : saved) {
        at = r.child.err.find(
            "winbio: capture: unit 1 (driver virtual_image): 256 x 360\n"
            "ridgescan: data/" +
                capture.path.filename().string() +
                " saved from unit 1: 256 x 360 pixels; the sample declares no "
                "density (0), 8-bit pixels, uncompressed\n",
            at);
        EXPECT_NE(at, std::string::npos) << r.child.err;
    }
    EXPECT_EQ(test_support::bitmapGray(readBytes(saved[0].path)), generated(0, 256, 360));
    EXPECT_EQ(test_support::bitmapGray(readBytes(saved[1].path)), generated(1, 256, 360));
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(1, 256, 360));
}

TEST_F(Fprint, DeviceErrorsAndRemovalEndTheRunAsCaptureFailures) {
    struct Case {
        Touch touch;
        const char* out;
        std::uint64_t finger;  // the one finger before the failure, each row its own
    };
    const Case cases[] = {
        {{-2, 0, {}}, "WinBioCaptureSample failed.hr = 0x80004005\n", 5},
        {{-5, 0, {}}, "WinBioCaptureSample failed.hr = 0x8007048f\n", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        freshDirectory();
        const Run r = runWithFeeder({fingerTouch(c.finger), c.touch});
        EXPECT_EQ(r.out, image(256, 360) + kCalling + c.out);
        EXPECT_EQ(r.child.exitCode, 0);
        const auto saved = captures();
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(test_support::bitmapGray(readBytes(saved[0].path)),
                  generated(c.finger, 256, 360));
        EXPECT_EQ(readBytes(file("rawData.bin")), generated(c.finger, 256, 360));
    }
}

// With no reader that delivers images the open fails, and the message says why: where libfprint
// lists readers that match on the chip (its virtual devices have no capture, as such readers
// have none), it names each with its driver; where it lists none, the causes there can be. It
// names nothing that has a status of its own (no access to a reader, a reader another program
// holds: libfprint lists such a reader all the same).
TEST_F(Fprint, NoSensorFailsTheOpenAndSaysWhy) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> said;
        std::vector<std::string> notSaid;
    };
    const std::string socket = (dir_->path() / "virtual-device").string();
    const Case cases[] = {
        {"no reader at all",
         {},
         {"no capture-capable sensor was found", "not plugged in", "does not support",
          "match-on-chip"},
         {"udev", "fprintd", "access", "driver "}},
        {"a reader that matches on the chip",
         {{"FP_VIRTUAL_DEVICE", socket}},
         {"no capture-capable sensor was found: libfprint lists only readers that match fingers "
          "on the chip and deliver no images: Virtual device for debugging (driver "
          "virtual_device)"},
         {"udev", "fprintd", "access", "not plugged in"}},
        {"two of them",
         {{"FP_VIRTUAL_DEVICE", socket}, {"FP_VIRTUAL_DEVICE_STORAGE", socket + "-storage"}},
         {"(driver virtual_device)", "(driver virtual_device_storage)"},
         {"udev", "not plugged in"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = c.env;
        env.emplace_back("RIDGESCAN_SENSOR", "fprint");
        const Run r = run(nullptr, env);
        EXPECT_EQ(r.out, "WinBioOpenSession failed. hr = 0x8007048f\n");
        EXPECT_EQ(r.child.exitCode, 0);
        for (const std::string& cause : c.said) {
            EXPECT_NE(r.child.err.find(cause), std::string::npos) << cause << "\n" << r.child.err;
        }
        for (const std::string& other : c.notSaid) {
            EXPECT_EQ(r.child.err.find(other), std::string::npos) << other << "\n" << r.child.err;
        }
    }
}

TEST_F(Fprint, TheFirstTwentySimulatedFingersPassMinutiaeDetection) {
    std::vector<Touch> touches;
    for (std::uint64_t swipe = 0; swipe < 20; ++swipe) {
        touches.push_back(fingerTouch(swipe));
    }
    touches.push_back({-5, 0, {}});
    const Run r = runWithFeeder(std::move(touches));
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        expected += image(256, 360);
    }
    EXPECT_EQ(r.out, expected + kCalling + "WinBioCaptureSample failed.hr = 0x8007048f\n")
        << r.child.err;
    // One device, opened once for the whole run, not once per session.
    std::size_t opened = 0;
    for (std::size_t at = r.child.err.find("winbio: unit 1 is"); at != std::string::npos;
         at = r.child.err.find("winbio: unit 1 is", at + 1)) {
        ++opened;
    }
    EXPECT_EQ(opened, 1u) << r.child.err;
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 20u);
    for (std::uint64_t swipe = 0; swipe < 20; ++swipe) {
        EXPECT_EQ(test_support::bitmapGray(readBytes(saved[swipe].path)),
                  generated(swipe, 256, 360))
            << swipe;
    }
}

}  // namespace
