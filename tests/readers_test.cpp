// Several readers at once, and readers that will not open, through real libfprint: the AES3500
// recording (tests/fprint-recordings) replayed with umockdev, beside libfprint's virtual image
// reader fed by the test. Two replays cannot run in one umockdev session (its USB emulation
// mixes up their descriptors), so the second reader is the virtual one. A preloaded shim refuses
// the replayed reader's node or its claim, as a system does for a user without the udev rule or
// while fprintd holds the reader.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e_config.h"
#include "tests/e2e_fixture.h"
#include "tests/recording_support.h"
#include "tests/test_support.h"
#include "tests/virtual_sensor.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using test_support::readBytes;
using test_support::Touch;

const fs::path kAes3500 = RIDGESCAN_AES3500_RECORDING;
const std::string kAes3500Node = "/dev/bus/usb/003/004";
const std::string kAes3500Name = "AuthenTec AES3500";
const std::string kVirtualName = "Virtual image device for debugging";

Touch fingerTouch(std::uint64_t swipe) {
    return {256, 360, generated(swipe, 256, 360)};
}

class Readers : public EndToEnd {
  protected:
    struct Setup {
        bool withVirtual = true;     // libfprint's virtual reader beside the AES3500
        std::vector<Touch> touches;  // what the virtual reader is fed
        std::string refuse;          // "open" or "claim" of the AES3500's node
        std::vector<std::pair<std::string, std::string>> env;
        fs::path recording = kAes3500;  // the AES3500's, or a copy of it moved to another port
    };

    // A setup spelled out in order (GCC warns about designated initializers that leave members
    // to their defaults).
    static Setup setup(bool withVirtual, std::vector<Touch> touches, std::string refuse,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
        return Setup{withVirtual, std::move(touches), std::move(refuse), std::move(env)};
    }

    // Runs the program on the readers; stops it once its first capture is saved and it asks for
    // the next finger, unless it ends by itself first (a session that does not open). Standard
    // output is read from a file, which the feeder watches for the program's prompts.
    Run runReaders(const Setup& setup) {
        outFile_ = dir_->path() / "out.txt";
        const std::string socketPath = (dir_->path() / "virtual-sensor").string();
        std::vector<std::string> argv = {RIDGESCAN_UMOCKDEV_RUN_PATH};
        const auto replay = test_support::replayArguments(setup.recording);
        argv.insert(argv.end(), replay.begin(), replay.end());
        // The shim goes ahead of umockdev's preload, which umockdev-run sets for its command.
        argv.insert(argv.end(), {"--", "/bin/sh", "-c",
                                 "LD_PRELOAD=\"$0${LD_PRELOAD:+:$LD_PRELOAD}\" exec \"$@\"",
                                 RIDGESCAN_USB_REFUSAL_SHIM, kProgram});
        std::vector<std::pair<std::string, std::string>> env = {
            {"RIDGESCAN_SENSOR", "fprint"},
            {"FP_DEVICE_EMULATION", "1"},
            {"FP_DRIVERS_WHITELIST", setup.withVirtual ? "aes3500:virtual_image" : "aes3500"},
            {"RIDGESCAN_TEST_USB_NODE", kAes3500Node},
            {"RIDGESCAN_TEST_USB_REFUSE", setup.refuse}};
        if (setup.withVirtual) {
            env.emplace_back("FP_VIRTUAL_IMAGE", socketPath);
        }
        env.insert(env.end(), setup.env.begin(), setup.env.end());

        const auto start = std::chrono::steady_clock::now();
        bool stopped = false;
        ownProcessGroup_ = true;
        whileRunning_ = [&](pid_t pid) {
            // Saved, and the next prompt out: the feeder waits for that prompt.
            const bool saved = promptsIn(outFile_) >= 2;
            const bool late = std::chrono::steady_clock::now() - start > std::chrono::seconds(90);
            if (!stopped && (saved || late)) {
                kill(-pid, saved ? SIGTERM : SIGKILL);
                stopped = true;
            }
        };
        std::string feederError;
        std::thread feeder([&] {
            if (!setup.touches.empty()) {
                feederError = test_support::feedVirtualSensor(socketPath, setup.touches,
                                                              [&] { return promptsIn(outFile_); });
            }
        });
        Run r = runArgv(argv, nullptr, env);
        feeder.join();
        EXPECT_EQ(feederError, "");
        const auto out = readBytes(outFile_);
        r.out.assign(out.begin(), out.end());
        // The next run in the folder is a plain one.
        whileRunning_ = nullptr;
        ownProcessGroup_ = false;
        outFile_.clear();
        return r;
    }

    // The unit the stand-in gave the reader named `name`, as it tells on standard error; 0 if
    // it opened none of that name.
    static unsigned unitOf(const std::string& err, const std::string& name) {
        std::vector<std::string> m;
        if (!test_support::regexSearch(err, "winbio: unit (\\d+) is " + name + " \\(driver", &m)) {
            return 0;
        }
        return static_cast<unsigned>(std::stoul(m[1]));
    }

    // The first capture's unit, the unit its line on standard error names, its bitmap and the
    // gray pixels of it. The stop that ended the run may have come while a later capture was
    // being saved, and left its temporary file: the next start in the folder must remove it.
    struct FirstCapture {
        unsigned unit = 0;
        unsigned unitSaid = 0;
        fs::path bitmap;
        std::vector<std::uint8_t> pixels;
    };

    FirstCapture firstCapture(const Run& r) {
        FirstCapture first;
        std::vector<std::string> m;
        if (test_support::regexSearch(r.out, "Swipe processed - Unit ID: (\\d+)\n", &m)) {
            first.unit = static_cast<unsigned>(std::stoul(m[1]));
        }
        const auto saved = capturesIn(dir_->path(), true);
        if (!saved.empty()) {
            first.bitmap = saved.front().path;
            first.pixels = test_support::bitmapGray(readBytes(first.bitmap));
            if (test_support::regexSearch(
                    r.err,
                    "ridgescan: data/" +
                        test_support::regexEscape(first.bitmap.filename().string()) +
                        " saved from unit (\\d+): ",
                    &m)) {
                first.unitSaid = static_cast<unsigned>(std::stoul(m[1]));
            }
        }
        const Run next = run("open-fail:0x80098003");
        EXPECT_EQ(next.out, "WinBioOpenSession failed. hr = 0x80098003\n");
        EXPECT_EQ(test_support::temporaryFilesIn(dir_->path()), std::vector<fs::path>{})
            << "a temporary file the stop left is still there after the next start";
        EXPECT_EQ(capturesIn(dir_->path()).size(), saved.size());
        return first;
    }
};

// What the program says of a reader before its first prompt, as the stand-in gives it; its
// instance id as the line escapes it.
std::string unitLine(unsigned unit, const std::string& model, const std::string& description,
                     const std::string& instance, const std::string& sensor) {
    return "ridgescan: unit " + std::to_string(unit) + ": model \"" + model + "\", description \"" +
           description + "\", device instance id \"" + instance + "\", sensor type " + sensor +
           "\n";
}

const std::string kAesDescription = "libfprint driver aes3500, USB 08ff:5731 at " + kAes3500Node;
const std::string kVirtualDescription = "libfprint driver virtual_image";

// Every reader that opens takes part in each capture, and the capture's unit is the one whose
// image it is: the replayed AES3500 answers while the virtual reader has no finger, the virtual
// reader answers while the other cannot open. RIDGESCAN_READER picks one reader alone, by driver
// or by USB ids, and the units keep their numbers.
TEST_F(Readers, EachCaptureComesFromTheReaderTouchedWithItsUnit) {
    const auto aesImage = test_support::readReference(kAes3500 / "capture.png").pixels;
    const auto virtualImage = generated(3, 256, 360);

    // Both open; only the AES3500 has a finger.
    const Run both = runReaders(setup(true, {}, ""));
    SCOPED_TRACE("standard error:\n" + both.err);
    const unsigned aesUnit = unitOf(both.err, kAes3500Name);
    const unsigned virtualUnit = unitOf(both.err, kVirtualName);
    ASSERT_NE(aesUnit, 0u) << "the AES3500 did not open";
    ASSERT_NE(virtualUnit, 0u) << "the virtual reader did not open";
    EXPECT_NE(aesUnit, virtualUnit);
    // Each unit is said with its reader before the first prompt, and the capture's line names
    // the unit whose image it is.
    EXPECT_NE(both.err.find(unitLine(aesUnit, kAes3500Name, kAesDescription,
                                     "USB\\\\VID_08FF&PID_5731\\\\3-1.1.3", "touch")),
              std::string::npos);
    EXPECT_NE(both.err.find(unitLine(virtualUnit, kVirtualName, kVirtualDescription,
                                     "FPRINT\\\\virtual_image", "swipe")),
              std::string::npos);
    FirstCapture first = firstCapture(both);
    EXPECT_EQ(first.unit, aesUnit);
    EXPECT_EQ(first.unitSaid, aesUnit);
    EXPECT_TRUE(first.pixels == aesImage) << "not the AES3500's image";

    // The data-set guide's manifest, made from that run's records: a row for each bitmap on the
    // disk, in capture order, each with its unit and its reader as the platform listed it.
    std::string manifestBlock;
    for (const std::string& block : test_support::indentedBlocks(RIDGESCAN_DATA_SETS_GUIDE)) {
        manifestBlock = block.find("> manifest.csv") != std::string::npos ? block : manifestBlock;
    }
    ASSERT_FALSE(manifestBlock.empty()) << "the guide has no manifest block";
    test_support::ChildOptions options;
    options.argv = {"/bin/bash", "-e", "-c", manifestBlock};
    options.cwd = dir_->path();
    options.env = {{"PATH", "/usr/bin:/bin"}};
    const auto made = test_support::runChild(options);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto manifest = readBytes(file("manifest.csv"));
    std::istringstream rows(std::string(manifest.begin(), manifest.end()));
    std::string row;
    std::getline(rows, row);  // the header
    const auto saved = captures();
    ASSERT_FALSE(saved.empty());
    std::printf("the two-reader replay's log:\n%s\nits manifest:\n%s", both.child.err.c_str(),
                std::string(manifest.begin(), manifest.end()).c_str());
    for (const Capture& capture : saved) {
        ASSERT_TRUE(std::getline(rows, row)) << "no row for " << capture.path;
        EXPECT_TRUE(row.starts_with("data/" + capture.path.filename().string() + ","));
        EXPECT_TRUE(row.find("," + std::to_string(aesUnit) +
                             ",256,256,,no density (0),8,uncompressed,,"
                             "USB\\VID_08FF&PID_5731\\3-1.1.3,," +
                             kAes3500Name + ",,touch,") != std::string::npos)
            << row;
    }
    EXPECT_FALSE(std::getline(rows, row)) << "a row for no bitmap: " << row;

    struct Case {
        const char* name;
        Setup setup;
        bool fromVirtual;
        bool aesOpened;
        bool virtualOpened;
        std::string said;  // on standard error
    };
    const Case cases[] = {
        {"RIDGESCAN_READER=virtual_image",
         setup(true, {fingerTouch(3)}, "", {{"RIDGESCAN_READER", "virtual_image"}}), true, false,
         true, ""},
        {"RIDGESCAN_READER=08ff:5731", setup(true, {}, "", {{"RIDGESCAN_READER", "08ff:5731"}}),
         false, true, false, ""},
        {"RIDGESCAN_READER=aes3500", setup(true, {}, "", {{"RIDGESCAN_READER", "aes3500"}}), false,
         true, false, ""},
        {"the AES3500's node refused", setup(true, {fingerTouch(3)}, "open"), true, false, true,
         "cannot open sensor " + kAes3500Name + " (driver aes3500, USB 08ff:5731 at " +
             kAes3500Node + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshDirectory();
        const Run r = runReaders(c.setup);
        SCOPED_TRACE("standard error:\n" + r.err);
        EXPECT_EQ(unitOf(r.err, kAes3500Name), c.aesOpened ? aesUnit : 0u);
        EXPECT_EQ(unitOf(r.err, kVirtualName), c.virtualOpened ? virtualUnit : 0u);
        first = firstCapture(r);
        EXPECT_EQ(first.unit, c.fromVirtual ? virtualUnit : aesUnit);
        EXPECT_EQ(first.unitSaid, first.unit);
        EXPECT_TRUE(first.pixels == (c.fromVirtual ? virtualImage : aesImage))
            << "not the image of unit " << first.unit;
        EXPECT_NE(r.err.find(c.said), std::string::npos);
    }
}

// A reader that will not open ends the session open with a status that names the cause, and the
// message says what to do: no access to its node (no udev rule) gives E_ACCESSDENIED and names
// the node and the rule file; a reader another program holds gives WINBIO_E_DEVICE_BUSY and
// names fprintd. A setting that names no reader fails as a missing reader does.
TEST_F(Readers, AReaderThatWillNotOpenOrIsNotThereSaysWhy) {
    struct Case {
        const char* name;
        Setup setup;
        std::string out;
        std::vector<std::string> said;  // on standard error
    };
    const Case cases[] = {
        {"its node refused",
         setup(false, {}, "open"),
         "WinBioOpenSession failed. hr = 0x80070005\n",
         {kAes3500Node, "70-ridgescan-sensor.rules", "Access denied"}},
        {"its claim refused as busy",
         setup(false, {}, "claim"),
         "WinBioOpenSession failed. hr = 0x80098010\n",
         {"fprintd", "busy"}},
        {"a driver no reader has",
         setup(false, {}, "", {{"RIDGESCAN_READER", "vfs5011"}}),
         "WinBioOpenSession failed. hr = 0x8007048f\n",
         {"RIDGESCAN_READER=vfs5011 matches none of the readers found", kAes3500Name}},
        {"USB ids no reader has",
         setup(false, {}, "", {{"RIDGESCAN_READER", "08ff:0001"}}),
         "WinBioOpenSession failed. hr = 0x8007048f\n",
         {"matches none of the readers found"}},
        {"a setting that is neither",
         setup(false, {}, "", {{"RIDGESCAN_READER", "08ff:57"}}),
         "WinBioOpenSession failed. hr = 0x8007048f\n",
         {"RIDGESCAN_READER=08ff:57 names no reader"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshDirectory();
        const Run r = runReaders(c.setup);
        EXPECT_EQ(r.out, c.out) << r.err;
        EXPECT_TRUE(r.child.exited);
        EXPECT_EQ(r.child.exitCode, 0);
        for (const std::string& words : c.said) {
            EXPECT_NE(r.err.find(words), std::string::npos) << words << " not in:\n" << r.err;
        }
        EXPECT_FALSE(fs::exists(file("rawData.bin")));
    }
}

// Two readers of one model are told apart by their device instance ids, which stay the same for
// a reader plugged into the same port again: the AES3500 (no serial number) as recorded, then as
// plugged into the next port of its hub, then as recorded again. Each record names its own.
TEST_F(Readers, TwoReadersOfOneModelInTwoPortsHaveTwoInstanceIds) {
    const test_support::ScratchDir made;
    const fs::path moved = made.path() / "aes3500";
    fs::copy(kAes3500, moved);
    std::string device;
    {
        const auto bytes = readBytes(moved / "device");
        device.assign(bytes.begin(), bytes.end());
    }
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"3-1.1.3", "3-1.1.4"},
                                   {"A: devpath=1.1.3", "A: devpath=1.1.4"}}) {
        for (auto at = device.find(from); at != std::string::npos; at = device.find(from, at)) {
            device.replace(at, from.size(), to);
            at += to.size();
        }
    }
    std::ofstream(moved / "device", std::ios::binary) << device;
    std::vector<std::string> instances;
    for (const fs::path& recording : {kAes3500, moved, kAes3500}) {
        SCOPED_TRACE(recording.string());
        freshDirectory();
        Setup alone = setup(false, {}, "");
        alone.recording = recording;
        const Run r = runReaders(alone);
        std::vector<std::string> faults;
        const auto records = recordsIn(dir_->path(), faults, true);
        EXPECT_TRUE(faults.empty()) << faults.front();
        ASSERT_FALSE(records.empty()) << r.err;
        instances.push_back(records.begin()->second["unit"]["device_instance_id"]);
    }
    EXPECT_EQ(instances, (std::vector<std::string>{"USB\\VID_08FF&PID_5731\\3-1.1.3",
                                                   "USB\\VID_08FF&PID_5731\\3-1.1.4",
                                                   "USB\\VID_08FF&PID_5731\\3-1.1.3"}));
}

}  // namespace
