#include "tests/recording_support.h"

#include <png.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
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

}  // namespace test_support
