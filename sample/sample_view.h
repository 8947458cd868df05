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
inline constexpr std::size_t kBlockTableSize = 32;  // four (size, offset) pairs
inline constexpr std::size_t kStandardBlockSizeField = 8;
inline constexpr std::size_t kStandardBlockOffsetField = 12;
inline constexpr std::size_t kWidthField = 44;
inline constexpr std::size_t kHeightField = 46;
// The finger image header and its record come first in the block, the image after them.
inline constexpr std::size_t kImageData = 56;

// A sample's standard data block, as its entry in the block table gives it: its bytes, where
// the entry holds within the sample and the block has room for the finger image header and
// record; else why it counts as absent.
struct StandardBlock {
    enum class Fault {
        None,
        NoTable,      // the sample is too short for its block table
        Empty,        // the entry's size is 0: no block (an unused entry is {0, 0})
        InsideTable,  // its offset falls inside the block table itself
        PastSample,   // it runs past the end of the sample
        TooShort,     // shorter than the finger image header and record
    };
    Fault fault = Fault::NoTable;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::span<const std::uint8_t> bytes;  // the whole block, where there is no fault
};

// The standard data block of a sample of `sampleSize` bytes. Nothing is read past the sample.
StandardBlock readStandardBlock(const WINBIO_BIR* sample, std::size_t sampleSize);

// The view of a block without a fault: its image, where all of its width x height bytes lie
// inside the block.
std::optional<SampleView> readSampleView(const StandardBlock& block);

// Reads the view out of a sample of `sampleSize` bytes: none where the block is absent or its
// image would run past the block's end. Nothing is read beyond the block.
std::optional<SampleView> readSampleView(const WINBIO_BIR* sample, std::size_t sampleSize);
