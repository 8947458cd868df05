// One recording of a real sensor (libfprint's test data) replayed with umockdev: the program,
// reaching the sensor through libfprint, saves the image libfprint's own tests expect. The
// recording's folder comes in RIDGESCAN_RECORDING, umockdev-run in RIDGESCAN_UMOCKDEV_RUN.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ios>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e_config.h"
#include "tests/e2e_fixture.h"
#include "tests/recording_support.h"
#include "tests/test_support.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using test_support::firstLine;
using test_support::GrayImage;
using test_support::readBytes;
using test_support::readReference;
using test_support::replayArguments;

// The value of "E: NAME=" in a udev description.
unsigned udevNumber(const fs::path& device, const std::string& name) {
    std::ifstream in(device);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("E: " + name + "=", 0) == 0) {
            return static_cast<unsigned>(std::stoul(line.substr(name.size() + 4)));
        }
    }
    throw std::runtime_error("no " + name + " in " + device.string());
}

// Makes in `to` a copy of the .pcapng recording in `from` that holds a second capture unlike the
// first: after the recorded traffic comes the device's traffic again, from its first bulk
// command on, with the bytes of every large transfer from the device changed. A replay is
// sequential, so a driver whose commands carry no counters (egis0570) reads that second copy for
// its second capture.
void makeSecondCaptureDiffer(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        if (entry.path().filename() != "capture.pcapng") {
            fs::copy_file(entry.path(), to / entry.path().filename());
        }
    }
    const fs::path described = fs::exists(from / "device") ? from / "device" : from / "device-0";
    const unsigned bus = udevNumber(described, "BUSNUM");
    const unsigned device = udevNumber(described, "DEVNUM");
    std::vector<std::uint8_t> file = readBytes(from / "capture.pcapng");
    std::vector<std::uint8_t> again;
    bool started = false;
    // pcapng blocks: type, length, body, length. Enhanced packet blocks (type 6) hold one
    // usbmon record (64-byte header, then the data) from byte 28 on.
    for (std::size_t at = 0; at + 12 <= file.size();) {
        const std::uint32_t type = test_support::le32(file, at);
        const std::uint32_t length = test_support::le32(file, at + 4);
        if (length < 12 || at + length > file.size()) {
            throw std::runtime_error("not a pcapng file: " + (from / "capture.pcapng").string());
        }
        const std::size_t record = at + 28;
        if (type == 6 && length >= 28 + 64 + 4) {
            const std::uint32_t captured = test_support::le32(file, at + 20);
            const char event = static_cast<char>(file[record + 8]);
            const std::uint8_t transfer = file[record + 9];
            const std::uint8_t endpoint = file[record + 10];
            const bool ours =
                file[record + 11] == device && test_support::le16(file, record + 12) == bus;
            const bool bulkOut = transfer == 3 && (endpoint & 0x80) == 0;
            started = started || (ours && event == 'S' && bulkOut && captured > 64);
            if (ours && started) {
                std::vector<std::uint8_t> block(
                    file.begin() + static_cast<std::ptrdiff_t>(at),
                    file.begin() + static_cast<std::ptrdiff_t>(at + length));
                if (event == 'C' && (endpoint & 0x80) != 0 && captured > 64 + 1000) {
                    for (std::size_t i = 28 + 64 + 200; i < 28 + captured; ++i) {
                        block[i] ^= 0x11;
                    }
                }
                again.insert(again.end(), block.begin(), block.end());
            }
        }
        at += length;
    }
    if (again.empty()) {
        throw std::runtime_error("no bulk traffic of the device in the recording");
    }
    file.insert(file.end(), again.begin(), again.end());
    std::ofstream(to / "capture.pcapng", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
}

class Recording : public EndToEnd {};

TEST_F(Recording, FirstCaptureIsLibfprintsReferenceImage) {
    const char* folder = std::getenv("RIDGESCAN_RECORDING");
    const char* umockdevRun = std::getenv("RIDGESCAN_UMOCKDEV_RUN");
    ASSERT_NE(folder, nullptr) << "RIDGESCAN_RECORDING names no recording";
    ASSERT_NE(umockdevRun, nullptr);
    fs::path recording = fs::absolute(folder);
    const std::string name = recording.filename().string();
    // RIDGESCAN_RECORDING_VARIANT=second-capture-differs: the recording made to hold a second
    // capture unlike the first, replayed until it ends by itself.
    const char* variant = std::getenv("RIDGESCAN_RECORDING_VARIANT");
    const bool secondDiffers =
        variant != nullptr && std::string(variant) == "second-capture-differs";
    const test_support::ScratchDir made;
    if (secondDiffers) {
        makeSecondCaptureDiffer(recording, made.path() / name);
        recording = made.path() / name;
    }
    const std::string driver = name.substr(0, name.find('-'));
    const GrayImage reference = readReference(recording / "capture.png");

    // Lets the replay go on after the first capture until it ends by itself (a .pcapng replay
    // holds one capture; the next one's transfer times out) or delivers a second capture (an
    // .ioctl replay delivers the same one again and again), then stops it.
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> firstSaved;
    bool stopped = false;
    ownProcessGroup_ = true;
    whileRunning_ = [&](pid_t pid) {
        if (stopped) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!firstSaved && fs::exists(file("rawData.bin"))) {
            firstSaved = now;
        }
        const bool second =
            !secondDiffers && firstSaved && capturesIn(dir_->path(), true).size() >= 2;
        const bool late = firstSaved ? now - *firstSaved > std::chrono::seconds(60)
                                     : now - start > std::chrono::seconds(90);
        if (second || late) {
            kill(-pid, firstSaved ? SIGTERM : SIGKILL);
            stopped = true;
        }
    };
    std::vector<std::string> argv = {umockdevRun};
    const auto replay = replayArguments(recording);
    argv.insert(argv.end(), replay.begin(), replay.end());
    argv.insert(argv.end(), {"--", kProgram});
    // As a user runs it, with no setting: the readers serve (the simulated sensor's delay, which
    // every run of these tests is given, is unset, or it would ask for that sensor).
    const Run r = runArgv(argv, nullptr,
                          {{"RIDGESCAN_SIM_DELAY_MS", ""},
                           {"FP_DEVICE_EMULATION", "1"},
                           {"FP_DRIVERS_WHITELIST", driver}});
    SCOPED_TRACE("standard error:\n" + r.err);

    // The first cycle's lines: the sensor is unit 1, and the record holds the reference's image.
    const std::string first = image(reference.width, reference.height);
    EXPECT_EQ(r.out.substr(0, first.size()), first);
    // Before the first prompt the program says what the platform gives of the reader: its name,
    // its driver, and for a USB reader its ids and node, the instance id that tells it from
    // another of its model (its serial number, else its port), and how a finger is put on it.
    const std::string instance = test_support::expectedInstanceId(recording, driver);
    std::string escapedInstance;
    for (const char c : instance) {
        escapedInstance += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    std::vector<std::string> unit;
    EXPECT_TRUE(test_support::regexSearch(
        r.err,
        "(^|\n)ridgescan: unit 1: model \"[^\"\\\\]+\", description \"libfprint driver " + driver +
            "(, USB [0-9a-f]{4}:[0-9a-f]{4} at /dev/bus/usb/[0-9]{3}/[0-9]{3})?\", device instance "
            "id \"" +
            test_support::regexEscape(escapedInstance) + "\", sensor type (swipe|touch)\n",
        &unit));
    const auto saved = captures();
    ASSERT_FALSE(saved.empty()) << r.out;
    // Each capture's record names its reader as the unit's line does.
    std::vector<std::string> faults;
    const auto records = recordsIn(dir_->path(), faults, true);
    EXPECT_TRUE(faults.empty()) << faults.front();
    for (const auto& [stem, record] : records) {
        EXPECT_EQ(record["unit"]["device_instance_id"], instance) << stem;
        if (!unit.empty()) {
            EXPECT_EQ(record["unit"]["sensor"], unit.back()) << stem;  // the line's sensor type
        }
    }
    EXPECT_EQ(records.count(stemOf(saved.front().path)), 1u) << "the first capture has no record";
    // The reader that took the first capture is named, and then the program names the bitmap it
    // saved and what the record declares: the density libfprint reports, none, for every driver
    // recorded here, on Debian 12's libfprint and on Debian 13's.
    const std::string size =
        std::to_string(reference.width) + " x " + std::to_string(reference.height);
    EXPECT_NE(r.err.find("winbio: capture: unit 1 (driver " + driver + "): " + size +
                         "\nridgescan: data/" + saved.front().path.filename().string() +
                         " saved from unit 1: " + size +
                         " pixels; the sample declares no density (0), 8-bit pixels, "
                         "uncompressed\n"),
              std::string::npos);
    const auto bitmap = readBytes(saved.front().path);
    EXPECT_EQ(test_support::le32(bitmap, 18), reference.width);
    EXPECT_EQ(test_support::le32(bitmap, 22), reference.height);
    // The file's first pixel row is the sensor's first row: the reference's top row.
    EXPECT_TRUE(test_support::bitmapGray(bitmap) == reference.pixels);
    // The dump belongs to the last capture saved, whatever that one holds (a replay need not
    // repeat its capture), or to the one before it when the stop came between the last
    // capture's bitmap and its dump.
    const auto dump = readBytes(file("rawData.bin"));
    const bool lastOne = dump == test_support::bitmapGray(readBytes(saved.back().path));
    const bool oneBefore =
        stopped && saved.size() >= 2 &&
        dump == test_support::bitmapGray(readBytes(saved[saved.size() - 2].path));
    EXPECT_TRUE(lastOne || oneBefore) << "rawData.bin holds neither of the last two captures";
    bool allSame = true;
    for (const Capture& c : saved) {
        allSame = allSame && test_support::bitmapGray(readBytes(c.path)) == reference.pixels;
    }
    if (secondDiffers) {
        // Both captures saved, unlike each other, and the run ended by itself: the dump is the
        // second capture's.
        EXPECT_FALSE(stopped);
        ASSERT_EQ(saved.size(), 2u);
        const auto second = test_support::bitmapGray(readBytes(saved[1].path));
        EXPECT_FALSE(second == reference.pixels) << "the replay repeated its capture";
        EXPECT_TRUE(dump == second);
    }

    if (!stopped) {
        // The replay ended by itself (a .pcapng replay has one capture): a clean end with the
        // service's books balanced.
        EXPECT_TRUE(r.child.exited);
        EXPECT_EQ(r.child.exitCode, 0);
        const std::string books(R"(winbio: books: (\d+) sessions opened, \1 closed; (\d+) samples )"
                                R"(handed out, \2 freed; 1 unit lists handed out, 1 freed\n)");
        EXPECT_TRUE(test_support::regexSearch(r.err, books));
    }
    std::printf("%s (driver %s): %u x %u, %zu captures (%s), %s\n", name.c_str(), driver.c_str(),
                reference.width, reference.height, saved.size(),
                allSame ? "all the reference" : "not all the same",
                stopped ? "stopped after its first capture" : "ended by itself");
}

}  // namespace
