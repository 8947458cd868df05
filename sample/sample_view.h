#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

struct WINBIO_BIR;

// Width, height and gray pixels of a captured sample. `pixels` points into the platform's
// memory and is valid only until the sample is freed.
struct SampleView {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    const std::uint8_t* pixels = nullptr;

    // Pixel count as a 32-bit product; 65535 x 65535 still fits.
    std::uint32_t pixelCount() const {
        return static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height);
    }
};

// Byte offsets inside the record and its standard data block.
inline constexpr std::size_t kStandardBlockOffsetField = 12;
inline constexpr std::size_t kWidthField = 44;
inline constexpr std::size_t kHeightField = 46;
inline constexpr std::size_t kImageData = 56;

// The standard data block of a sample of `sampleSize` bytes, from its start to the sample's end,
// where at least its first `length` bytes lie within the sample.
std::optional<std::span<const std::uint8_t>> standardBlock(const WINBIO_BIR* sample,
                                                           std::size_t sampleSize,
                                                           std::size_t length);

// Reads the view out of a sample of `sampleSize` bytes. A sample whose block offset, record
// fields or image bytes would lie past `sampleSize` gives no view: nothing is read beyond it.
std::optional<SampleView> readSampleView(const WINBIO_BIR* sample, std::size_t sampleSize);
