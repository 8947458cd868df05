/*
 * Accepts a bitmap when its header fields, the expected dimensions and the real file size agree,
 * then hands out its rows one by one. The constructor leaves the stream at the first pixel byte,
 * so nextRow() simply reads on. Both report trouble through fail(), whose text doubles as the
 * failed state.
 */
#include "export/bitmap_reader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kHeadersSize = 54;

std::uint32_t u32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

std::uint16_t u16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

}  // namespace

// The text must not be empty, since ok() tests nothing else.
bool BitmapReader::fail(std::string why) {
    error_ = std::move(why);
    file_.close();
    return false;
}

BitmapReader::BitmapReader(const std::filesystem::path& path, std::uint32_t width,
                           std::uint32_t height)
    : width_(width), rowsLeft_(height) {
    file_.open(path, std::ios::binary);
    if (!file_) {
        fail("it cannot be opened");
        return;
    }
    std::array<std::uint8_t, kHeadersSize> header{};
    if (!file_.read(reinterpret_cast<char*>(header.data()), header.size())) {
        fail("it is shorter than a bitmap's headers");
        return;
    }
    // Rows are padded to four bytes, and width % 4 is that padding because 3w + w is a multiple of
    // 4: width 5 gives 15 + 1 = 16.
    const std::uint64_t rowSize = std::uint64_t{width} * 3 + width % 4;
    const std::uint64_t imageSize = rowSize * height;
    const auto bitmapWidth = static_cast<std::int32_t>(u32(&header[18]));
    const auto bitmapHeight = static_cast<std::int32_t>(u32(&header[22]));
    if (header[0] != 'B' || header[1] != 'M' || u32(&header[10]) != kHeadersSize ||
        u32(&header[14]) != 40 || u16(&header[26]) != 1 || u16(&header[28]) != 24 ||
        u32(&header[30]) != 0) {
        fail("it is not an uncompressed 24-bit bitmap as ridgescan writes");
        return;
    }
    // The sign is tested before the casts, which would turn -1 into 4294967295, a value the record
    // could hold.
    if (bitmapWidth < 0 || bitmapHeight < 0 || static_cast<std::uint32_t>(bitmapWidth) != width ||
        static_cast<std::uint32_t>(bitmapHeight) != height) {
        fail("it is " + std::to_string(bitmapWidth) + " x " + std::to_string(bitmapHeight) +
             " pixels and its record says " + std::to_string(width) + " x " +
             std::to_string(height));
        return;
    }
    std::error_code failure;
    const std::uintmax_t fileSize = std::filesystem::file_size(path, failure);
    // The header's sizes have 32 bits, so a match also bounds the file, and row_ is allocated only
    // once the real size agrees.
    if (failure || u32(&header[34]) != imageSize || u32(&header[2]) != kHeadersSize + imageSize ||
        fileSize != kHeadersSize + imageSize) {
        fail("its size is not that of its " + std::to_string(width) + " x " +
             std::to_string(height) + " pixels");
        return;
    }
    row_.resize(static_cast<std::size_t>(rowSize));
}

bool BitmapReader::nextRow(std::vector<std::uint8_t>& gray) {
    // A reader that failed earlier keeps its first error; one that merely ran out gets its own.
    if (!ok() || rowsLeft_ == 0) {
        return ok() ? fail("it has no more rows") : false;
    }
    if (!file_.read(reinterpret_cast<char*>(row_.data()),
                    static_cast<std::streamsize>(row_.size()))) {
        return fail("its rows cannot be read");
    }
    --rowsLeft_;
    gray.resize(width_);
    const std::uint8_t* pixel = row_.data();
    unsigned mismatch = 0;
    for (std::uint32_t x = 0; x < width_; ++x, pixel += 3) {
        // Differences gather over the whole row and are tested once after it, so a refused row has
        // already filled gray.
        mismatch |= static_cast<unsigned>(pixel[0] ^ pixel[1]) | (pixel[0] ^ pixel[2]);
        gray[x] = pixel[0];
    }
    if (mismatch != 0) {
        return fail("its pixels are not gray: not a bitmap ridgescan wrote");
    }
    return true;
}
