#pragma once

#include <array>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <vector>

#include "output/output_file.h"
#include "output/owned_array.h"
#include "output/rgba_pixel.h"

inline constexpr std::uint32_t kBitmapHeadersSize = 54;

// The image and file sizes a 24-bit bitmap of width x height pixels has, counted wide: the
// format holds each in 32 bits, so a file of 4 GiB or more cannot be described by its headers.
struct BitmapSizes {
    std::uint64_t imageSize;
    std::uint64_t fileSize;
    bool fitTheFormat() const { return fileSize <= 0xffffffffu; }
};
BitmapSizes bitmapSizes(std::uint32_t width, std::uint32_t height, std::size_t colorTableEntries);

// A 24-bit uncompressed bitmap: the two headers field by field, a colour table, the pixels
// bottom-up (entry r * width + c is column c of row r, row r being gray row height - 1 - r)
// and the zero bytes that pad each file row to a multiple of four. The pixels and the writer's
// block of rows come from `memory`.
struct BitmapImage {
    explicit BitmapImage(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : pixels(memory), memory_(memory) {}

    std::string signature = std::string(2, '\0');
    std::uint32_t fileSize = 0;
    std::uint32_t reserved = 0;
    std::uint32_t dataOffset = 0;
    std::uint32_t headerSize = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t xPixelsPerMeter = 0;
    std::uint32_t yPixelsPerMeter = 0;
    std::uint32_t colorsUsed = 0;
    std::uint32_t colorsImportant = 0;
    std::vector<std::array<std::uint8_t, 4>> colorTable;
    OwnedArray<RgbaPixel> pixels;
    std::uint8_t rowPadding = 0;

    // `gray` holds width * height bytes, row-major, first row first. Should it hold fewer, the
    // missing pixels stay black; extra bytes are ignored. `pixels` always ends up with
    // width * height entries, so the writer never runs past it. An image whose file would not
    // fit the format's sizes takes no memory and is left out: writeToFile refuses it.
    void fromGrayPixels(std::span<const std::uint8_t> gray, std::uint32_t width,
                        std::uint32_t height);

    // Writes the headers, the colour table and the rows (last entry row first) to `path`, or,
    // when a file is there already, to the first free numbered name beside it (numberedName).
    // An image too large for the format is reported as a file that failed, and nothing is
    // written. Whether it was saved, and under which name.
    SavedFile writeToFile(const std::string& path) const;

  private:
    std::pmr::memory_resource* memory_;
    bool tooLarge_ = false;
};
