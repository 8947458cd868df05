// One recording of a real sensor (libfprint's test data) replayed with umockdev: the program,
// reaching the sensor through libfprint, saves the image libfprint's own tests expect. The
// recording's folder comes in RIDGESCAN_RECORDING, umockdev-run in RIDGESCAN_UMOCKDEV_RUN.
#include <png.h>
#include <signal.h>

#include <fstream>
#include <optional>

#include "tests/e2e_fixture.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using test_support::readBytes;

struct GrayImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // rows from the top
};

// libfprint's reference image: 8-bit gray written into all three channels.
GrayImage readReference(const fs::path& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        throw std::runtime_error("cannot read " + path.string() + ": " + png.message);
    }
    png.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr) == 0) {
        throw std::runtime_error("cannot decode " + path.string() + ": " + png.message);
    }
    GrayImage gray{png.width, png.height, {}};
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        if (rgb[i + 1] != rgb[i] || rgb[i + 2] != rgb[i]) {
            throw std::runtime_error(path.string() + " is not gray");
        }
        gray.pixels.push_back(rgb[i]);
    }
    return gray;
}

std::string firstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// umockdev-run's arguments for the recording: its devices and its traffic, as libfprint's own
// tests give them.
std::vector<std::string> replayArguments(const fs::path& recording) {
    std::vector<std::string> args;
    std::vector<fs::path> devices;
    for (const auto& entry : fs::directory_iterator(recording)) {
        const std::string name = entry.path().filename().string();
        if (name == "device" || name.rfind("device-", 0) == 0) {
            devices.push_back(entry.path());
        }
    }
    std::sort(devices.begin(), devices.end());
    for (const fs::path& device : devices) {
        args.insert(args.end(), {"-d", device.string()});
    }
    if (fs::exists(recording / "capture.ioctl")) {
        // "@DEV /dev/bus/usb/003/004", or "@DEV /dev/spidev0.0 (SPI)"
        std::string node = firstLine(recording / "capture.ioctl").substr(5);
        node = node.substr(0, node.find(' '));
        args.insert(args.end(), {"-i", node + "=" + (recording / "capture.ioctl").string()});
    } else {
        // The USB device's sysfs path: the "P: " line of its description.
        const fs::path described =
            fs::exists(recording / "device") ? recording / "device" : devices.at(0);
        const std::string sysfs = "/sys" + firstLine(described).substr(3);
        args.insert(args.end(), {"-p", sysfs + "=" + (recording / "capture.pcapng").string()});
    }
    return args;
}

class Recording : public EndToEnd {};

TEST_F(Recording, FirstCaptureIsLibfprintsReferenceImage) {
    const char* folder = std::getenv("RIDGESCAN_RECORDING");
    const char* umockdevRun = std::getenv("RIDGESCAN_UMOCKDEV_RUN");
    ASSERT_NE(folder, nullptr) << "RIDGESCAN_RECORDING names no recording";
    ASSERT_NE(umockdevRun, nullptr);
    const fs::path recording = fs::absolute(folder);
    const std::string name = recording.filename().string();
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
        const bool second = firstSaved && capturesIn(dir_->path(), true).size() >= 2;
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
    const Run r = runArgv(argv, nullptr,
                          {{"RIDGESCAN_SENSOR", "fprint"},
                           {"FP_DEVICE_EMULATION", "1"},
                           {"FP_DRIVERS_WHITELIST", driver}});
    SCOPED_TRACE("standard error:\n" + r.err);

    // The first cycle's lines: the sensor is unit 1, and the record holds the reference's image.
    const std::string first = image(reference.width, reference.height);
    EXPECT_EQ(r.out.substr(0, first.size()), first);
    const auto saved = captures();
    ASSERT_FALSE(saved.empty()) << r.out;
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

    if (!stopped) {
        // The replay ended by itself (a .pcapng replay has one capture): a clean end with the
        // service's books balanced.
        EXPECT_TRUE(r.child.exited);
        EXPECT_EQ(r.child.exitCode, 0);
        const std::regex books(R"(winbio: books: (\d+) sessions opened, \1 closed; (\d+) samples )"
                               R"(handed out, \2 freed)");
        EXPECT_TRUE(std::regex_search(r.err, books));
    }
    std::printf("%s (driver %s): %u x %u, %zu captures (%s), %s\n", name.c_str(), driver.c_str(),
                reference.width, reference.height, saved.size(),
                allSame ? "all the reference" : "not all the same",
                stopped ? "stopped after its first capture" : "ended by itself");
}

}  // namespace
