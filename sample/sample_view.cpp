#include "sample/sample_view.h"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "sample/little_endian.h"

std::optional<SampleView> readSampleView(const WINBIO_BIR* sample, std::size_t sampleSize) {
    if (sample == nullptr || sampleSize < kStandardBlockOffsetField + 4) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(sample);
    // 64-bit arithmetic: offset + 56 + 65535 * 65535 cannot wrap.
    const std::uint64_t offset = readLe32(bytes + kStandardBlockOffsetField);
    if (offset + kImageData > sampleSize) {
        return std::nullopt;
    }
    const auto* block = bytes + static_cast<std::size_t>(offset);  // within the sample
    SampleView view;
    view.width = readLe16(block + kWidthField);
    view.height = readLe16(block + kHeightField);
    if (offset + kImageData + std::uint64_t{view.pixelCount()} > sampleSize) {
        return std::nullopt;
    }
    view.pixels = block + kImageData;
    return view;
}
