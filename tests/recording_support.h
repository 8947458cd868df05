// libfprint's recordings of real readers (tests/fprint-recordings), as the tests replay them with
// umockdev and compare what the program saved with them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct GrayImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // rows from the top
};

// libfprint's reference image (capture.png): 8-bit gray written into all three channels.
GrayImage readReference(const std::filesystem::path& path);

std::string firstLine(const std::filesystem::path& path);

// umockdev-run's arguments for the recording: its devices and its traffic, as libfprint's own
// tests give them.
std::vector<std::string> replayArguments(const std::filesystem::path& recording);

// The device instance id the unit list is to give the recorded reader, read from its recorded
// device (its first block is the reader's own): for a USB reader Windows' form with the serial
// number the device reports, else its port (the sysfs name); for an SPI one its node.
std::string expectedInstanceId(const std::filesystem::path& recording, const std::string& driver);

}  // namespace test_support
