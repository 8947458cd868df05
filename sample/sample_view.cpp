#include "sample/sample_view.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "sample/little_endian.h"

std::optional<std::span<const std::uint8_t>> standardBlock(const WINBIO_BIR* sample,
                                                           std::size_t sampleSize,
                                                           std::size_t length) {
    if (sample == nullptr || sampleSize < kStandardBlockOffsetField + 4) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(sample);
    // 64-bit arithmetic: a wild offset plus a length cannot wrap.
    const std::uint64_t offset = readLe32(bytes + kStandardBlockOffsetField);
    if (offset + length > sampleSize) {
        return std::nullopt;
    }
    return std::span(bytes, sampleSize).subspan(static_cast<std::size_t>(offset));
}

std::optional<SampleView> readSampleView(const WINBIO_BIR* sample, std::size_t sampleSize) {
    const auto block = standardBlock(sample, sampleSize, kImageData);
    if (!block) {
        return std::nullopt;
    }
    SampleView view;
    view.width = readLe16(block->data() + kWidthField);
    view.height = readLe16(block->data() + kHeightField);
    if (kImageData + std::uint64_t{view.pixelCount()} > block->size()) {
        return std::nullopt;
    }
    view.pixels = block->data() + kImageData;
    return view;
}
