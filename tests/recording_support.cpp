/*
 * Reads a recording folder for the tests: its reference picture as plain gray pixels, the
 * umockdev-run arguments that replay it, and the instance id its reader should be given. The
 * functions share no state and read the folder afresh on each call. The replay arguments depend on
 * which traffic file is present, the instance id on whether an SPI description is.
 */
#include "tests/recording_support.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

namespace fs = std::filesystem;

GrayImage readReference(const fs::path& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        throw std::runtime_error("cannot read " + path.string() + ": " + png.message);
    }
    png.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(png));
    // A row stride of 0 means rows packed without padding, so the loop below can step through the
    // whole buffer three bytes a pixel.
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

// Gives an empty string for a file that is empty or cannot be opened; the substr calls in
// replayArguments then throw std::out_of_range.
std::string firstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<std::string> replayArguments(const fs::path& recording) {
    std::vector<std::string> args;
    std::vector<fs::path> devices;
    for (const auto& entry : fs::directory_iterator(recording)) {
        const std::string name = entry.path().filename().string();
        if (name == "device" || name.rfind("device-", 0) == 0) {
            devices.push_back(entry.path());
        }
    }
    // Directory iteration has no fixed order. Sorting makes the arguments repeatable and puts
    // "device" ahead of "device-0".
    std::sort(devices.begin(), devices.end());
    for (const fs::path& device : devices) {
        args.insert(args.end(), {"-d", device.string()});
    }
    if (fs::exists(recording / "capture.ioctl")) {
        // "@DEV /dev/bus/usb/003/004", or "@DEV /dev/spidev0.0 (SPI)"
        std::string node = firstLine(recording / "capture.ioctl").substr(5);
        // Cuts a trailing note: in "/dev/spidev0.0 (SPI)" the space is at 14, which leaves
        // "/dev/spidev0.0". With no space, find gives npos and the whole text stays.
        node = node.substr(0, node.find(' '));
        args.insert(args.end(), {"-i", node + "=" + (recording / "capture.ioctl").string()});
    } else {
        // The USB device's sysfs path: the "P: " line of its description.
        const fs::path described =
            fs::exists(recording / "device") ? recording / "device" : devices.at(0);
        // Drops the three characters of "P: "; the path that follows starts below /sys.
        const std::string sysfs = "/sys" + firstLine(described).substr(3);
        args.insert(args.end(), {"-p", sysfs + "=" + (recording / "capture.pcapng").string()});
    }
    return args;
}

std::string expectedInstanceId(const std::filesystem::path& recording, const std::string& driver) {
    const std::filesystem::path spi = recording / "device-spi";
    if (std::filesystem::exists(spi)) {
        std::ifstream in(spi);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("N: ")) {
                return "SPI\\" + driver + "\\/dev/" + line.substr(3);
            }
        }
        return {};
    }
    std::ifstream in(recording / "device");
    std::string port;
    std::string vendor;
    std::string product;
    std::string serial;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("P: ")) {
            if (!port.empty()) {
                // Reading on would let a later device's ids and serial number overwrite the
                // reader's.
                break;  // the next device's block
            }
            port = line.substr(line.find_last_of('/') + 1);
        }
        // An attribute's value as recorded, its line end written out.
        const auto value = [&line](std::string_view key) {
            std::string text = line.substr(key.size());
            // The recorded text ends in a backslash and the letter n, two characters, which
            // getline does not strip.
            if (text.ends_with("\\n")) {
                text.resize(text.size() - 2);
            }
            return text;
        };
        if (line.starts_with("A: idVendor=")) {
            vendor = value("A: idVendor=");
        } else if (line.starts_with("A: idProduct=")) {
            product = value("A: idProduct=");
        } else if (line.starts_with("A: serial=")) {
            serial = value("A: serial=");
        }
    }
    // The ids are recorded in lower case: 08ff becomes 08FF. The serial number keeps its case.
    for (std::string* hex : {&vendor, &product}) {
        for (char& c : *hex) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    // Without a serial number, port 3-1.1.3 gives USB\VID_08FF&PID_5731\3-1.1.3.
    return "USB\\VID_" + vendor + "&PID_" + product + "\\" + (serial.empty() ? port : serial);
}

}  // namespace test_support
