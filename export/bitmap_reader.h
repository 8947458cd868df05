// Reads a capture's bitmap as ridgescan writes it (24-bit, uncompressed, bottom-up rows in the
// sensor's order, every pixel gray) one row at a time, checking its structure before any row.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class BitmapReader {
  public:
    // Opens `path` and checks its headers against its own size and the record's `width` and
    // `height`; ok() says whether it can be read, error() why not.
    BitmapReader(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height);

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // The next row's gray values (width of them), in the file's order, which is the sensor's;
    // false with error() set where it cannot be read or is not gray.
    bool nextRow(std::vector<std::uint8_t>& gray);

  private:
    bool fail(std::string why);

    std::ifstream file_;
    std::uint32_t width_ = 0;
    std::uint32_t rowsLeft_ = 0;
    std::vector<std::uint8_t> row_;
    std::string error_;
};
