#include "output/bitmap_image.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "output/output_file.h"

namespace {

void putLe16(std::uint8_t*& out, std::uint16_t value) {
    *out++ = static_cast<std::uint8_t>(value);
    *out++ = static_cast<std::uint8_t>(value >> 8);
}

void putLe32(std::uint8_t*& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        *out++ = static_cast<std::uint8_t>(value >> shift);
    }
}

// Rows are gathered into blocks of about this size and handed to the file in one write each.
// Small enough to be served from the heap's reused memory instead of fresh pages every capture.
constexpr std::size_t kWriteBlock = std::size_t{120} << 10;

}  // namespace

void BitmapImage::fromGrayPixels(std::span<const std::uint8_t> gray, std::uint32_t width,
                                 std::uint32_t height) {
    const std::size_t w = width;
    const std::size_t h = height;
    pixels.assign(w * h, RgbaPixel{});
    const std::size_t available = std::min(gray.size(), w * h);
    for (std::size_t i = 0; i < h; ++i) {
        const std::size_t rowStart = i * w;
        if (rowStart >= available) {
            break;  // the rest stays black
        }
        const std::size_t count = std::min(w, available - rowStart);
        RgbaPixel* dest = pixels.data() + (h - 1 - i) * w;
        const std::uint8_t* src = gray.data() + rowStart;
        for (std::size_t j = 0; j < count; ++j) {
            dest[j] = RgbaPixel{src[j], src[j], src[j], 255};
        }
    }
    rowPadding = static_cast<std::uint8_t>(width % 4);
    signature = "BM";
    const auto tableBytes = static_cast<std::uint32_t>(4 * colorTable.size());
    imageSize = height * (3 * width + rowPadding);
    fileSize = imageSize + tableBytes + kBitmapHeadersSize;
    dataOffset = tableBytes + kBitmapHeadersSize;
    this->width = width;
    this->height = height;
    headerSize = 40;
    planes = 1;
    bitCount = 24;
    reserved = 0;
    compression = 0;
    xPixelsPerMeter = 0;
    yPixelsPerMeter = 0;
    colorsUsed = 0;
    colorsImportant = 0;
}

void BitmapImage::writeToFile(const std::string& path) const {
    OutputFile file(path);

    std::uint8_t headers[kBitmapHeadersSize];
    std::uint8_t* out = headers;
    for (std::size_t k = 0; k < 2; ++k) {
        *out++ = static_cast<std::uint8_t>(k < signature.size() ? signature[k] : '\0');
    }
    putLe32(out, fileSize);
    putLe32(out, reserved);
    putLe32(out, dataOffset);
    putLe32(out, headerSize);
    putLe32(out, width);
    putLe32(out, height);
    putLe16(out, planes);
    putLe16(out, bitCount);
    putLe32(out, compression);
    putLe32(out, imageSize);
    putLe32(out, xPixelsPerMeter);
    putLe32(out, yPixelsPerMeter);
    putLe32(out, colorsUsed);
    putLe32(out, colorsImportant);
    file.write(headers, sizeof headers);

    for (const auto& entry : colorTable) {
        file.write(entry.data(), entry.size());
    }

    const std::size_t w = width;
    const std::size_t h = height;
    const std::size_t rowBytes = 3 * w + rowPadding;
    if (h > 0 && rowBytes > 0) {
        const std::size_t rowsPerBlock = std::max<std::size_t>(1, kWriteBlock / rowBytes);
        const std::size_t blockSize = std::min(h, rowsPerBlock) * rowBytes;
        const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(blockSize);
        std::size_t filled = 0;
        for (std::size_t k = 0; k < h; ++k) {
            const std::size_t rowStart = (h - 1 - k) * w;
            std::uint8_t* dest = block.get() + filled;
            // Entries missing from a record that was filled by hand are written as a default
            // (black) pixel.
            const std::size_t present =
                rowStart < pixels.size() ? std::min(w, pixels.size() - rowStart) : 0;
            for (std::size_t j = 0; j < present; ++j) {
                const RgbaPixel& p = pixels[rowStart + j];
                dest[0] = p.blue;
                dest[1] = p.green;
                dest[2] = p.red;
                dest += 3;
            }
            dest = std::fill_n(dest, 3 * (w - present), std::uint8_t{0});
            std::fill_n(dest, rowPadding, std::uint8_t{0});
            filled += rowBytes;
            if (filled == blockSize || k + 1 == h) {
                file.write(block.get(), filled);
                filled = 0;
            }
        }
    }
    file.close();
}
