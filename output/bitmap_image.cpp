#include "output/bitmap_image.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string>

#include "output/output_file.h"
#include "output/owned_array.h"
#include "output/pixel_rows.h"
#include "output/rgba_pixel.h"

namespace {

void putLe16(std::uint8_t*& out, std::uint16_t value) {
    *out++ = static_cast<std::uint8_t>(value);
    *out++ = static_cast<std::uint8_t>(value >> 8);
}

void putLe32(std::uint8_t*& out, std::uint32_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &value, sizeof value);
        out += sizeof value;
    } else {
        for (int shift = 0; shift < 32; shift += 8) {
            *out++ = static_cast<std::uint8_t>(value >> shift);
        }
    }
}

// Rows are gathered into blocks of about this size and handed to the file in one write each.
constexpr std::size_t kWriteBlock = std::size_t{1} << 20;

// A record larger than this is not in the cache any more when the writer comes back to its first
// rows, so filling it need not bring its lines into the cache first.
constexpr std::size_t kRecordPastCache = std::size_t{32} << 20;
// How much of such a record is still filled through the cache, for the writer to start on.
constexpr std::size_t kKeptInCache = std::size_t{1} << 20;

}  // namespace

BitmapSizes bitmapSizes(std::uint32_t width, std::uint32_t height, std::size_t colorTableEntries) {
    const std::uint64_t imageSize = std::uint64_t{height} * (std::uint64_t{3} * width + width % 4);
    return {imageSize, imageSize + 4 * std::uint64_t{colorTableEntries} + kBitmapHeadersSize};
}

void BitmapImage::fromGrayPixels(std::span<const std::uint8_t> gray, std::uint32_t width,
                                 std::uint32_t height) {
    // Its headers would wrap: a multi-gigabyte file that lies about its size. Refused before its
    // pixels take any memory.
    const BitmapSizes sizes = bitmapSizes(width, height, colorTable.size());
    tooLarge_ = !sizes.fitTheFormat();
    if (tooLarge_) {
        pixels.resizeForOverwrite(0);
        return;
    }
    const std::uint64_t count = std::uint64_t{width} * height;
    if (count > std::numeric_limits<std::size_t>::max()) {
        throw std::bad_array_new_length();
    }
    const std::size_t w = width;
    const std::size_t h = height;
    pixels.resizeForOverwrite(static_cast<std::size_t>(count));
    const std::size_t available = std::min(gray.size(), static_cast<std::size_t>(count));
    // Entry row r of the record, gray row h - 1 - r.
    const auto fillRow = [&](std::size_t r, bool aroundCache) {
        const std::size_t rowStart = (h - 1 - r) * w;
        const std::size_t present = rowStart < available ? std::min(w, available - rowStart) : 0;
        RgbaPixel* dest = pixels.data() + r * w;
        if (present > 0) {
            if (aroundCache) {
                putGrayRowAroundCache(dest, gray.data() + rowStart, present);
            } else {
                putGrayRow(dest, gray.data() + rowStart, present);
            }
        }
        std::fill(dest + present, dest + w, RgbaPixel{});  // missing gray bytes stay black
    };
    // The rows the writer needs first are the record's last, filled last, so that they are still
    // in the cache when it comes to them. In a record too large for the cache, all but those last
    // rows go straight to memory, filled in the gray rows' order, which the processor's
    // prefetcher follows; their stores are fenced once, at the end.
    const std::size_t recordBytes = pixels.size() * sizeof(RgbaPixel);
    const std::size_t cachedFrom =
        recordBytes > kRecordPastCache ? (recordBytes - kKeptInCache) / sizeof(RgbaPixel) : 0;
    const std::size_t streamedRows = w == 0 ? 0 : std::min(h, (cachedFrom + w - 1) / w);
    for (std::size_t r = streamedRows; r-- > 0;) {
        fillRow(r, true);
    }
    if (streamedRows > 0) {
        finishRowsAroundCache();
    }
    for (std::size_t r = streamedRows; r < h; ++r) {
        fillRow(r, false);
    }
    rowPadding = static_cast<std::uint8_t>(width % 4);
    signature = "BM";
    // Both fit in 32 bits, checked above.
    imageSize = static_cast<std::uint32_t>(sizes.imageSize);
    fileSize = static_cast<std::uint32_t>(sizes.fileSize);
    dataOffset = static_cast<std::uint32_t>(4 * colorTable.size()) + kBitmapHeadersSize;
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

SavedFile BitmapImage::writeToFile(const std::string& path) const {
    if (tooLarge_) {
        reportNotSaved(path);
        return {false, path};
    }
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

    // File rows, last entry row first, gathered into blocks that go to the file in one write
    // each.
    const std::size_t w = width;
    const std::size_t h = height;
    const std::size_t rowBytes = 3 * w + rowPadding;
    const std::size_t rowsPerBlock =
        rowBytes > 0 ? std::max<std::size_t>(1, kWriteBlock / rowBytes) : 0;
    // The first block starts with the headers and the colour table, so that a small image goes
    // to the file in a single write.
    const std::size_t prefixBytes = sizeof headers + 4 * colorTable.size();
    OwnedArray<std::uint8_t> block(memory_);
    block.resizeForOverwrite(prefixBytes +
                             (rowBytes > 0 ? std::min(h, rowsPerBlock) : 0) * rowBytes);
    std::uint8_t* prefix = std::copy_n(headers, sizeof headers, block.data());
    for (const auto& entry : colorTable) {
        prefix = std::copy(entry.begin(), entry.end(), prefix);
    }
    std::size_t nextRow = 0;
    // Fills the block with the next file rows from `filled` on; returns how much of it is
    // filled. File row k is entry row h - 1 - k: a block's rows are a run of entry rows, read
    // in the record's own order, upwards in memory, each written at its place in the block.
    auto fillBlock = [&](std::size_t filled) -> std::size_t {
        const std::size_t rows = std::min(rowsPerBlock, h - nextRow);
        const std::size_t firstEntryRow = h - nextRow - rows;
        for (std::size_t i = 0; i < rows; ++i) {
            const std::size_t entryRow = firstEntryRow + i;
            const std::size_t rowStart = entryRow * w;
            std::uint8_t* dest = block.data() + filled + (rows - 1 - i) * rowBytes;
            // Entries missing from a record that was filled by hand are written as a default
            // (black) pixel.
            const std::size_t present =
                rowStart < pixels.size() ? std::min(w, pixels.size() - rowStart) : 0;
            if (present > 0) {
                const bool nextThere = i + 1 < rows && rowStart + w + present <= pixels.size();
                dest = putBgrRow(dest, pixels.data() + rowStart, present,
                                 nextThere ? pixels.data() + rowStart + w : nullptr);
            }
            dest = std::fill_n(dest, 3 * (w - present), std::uint8_t{0});
            std::fill_n(dest, rowPadding, std::uint8_t{0});
        }
        nextRow += rows;
        return filled + rows * rowBytes;
    };

    // The first block is made before the file is created, while the pixels are still in the
    // cache.
    std::size_t filled = fillBlock(prefixBytes);
    // A capture never replaces another: a second one saved under the same name gets a numbered
    // name.
    OutputFile file(path, OutputFile::Existing::Keep);
    while (filled > 0) {
        file.write(block.data(), filled);
        filled = fillBlock(0);
    }
    file.close();
    return {file.saved(), file.name()};
}
