#include "sample/sample_view.h"

namespace {

std::uint32_t readLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t readLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

std::optional<SampleView> readSampleView(const WINBIO_BIR* sample, std::size_t sampleSize) {
    if (sample == nullptr || sampleSize < kStandardBlockOffsetField + 4) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(sample);
    // 64-bit arithmetic: offset + 56 + 65535 * 65535 cannot wrap.
    const std::uint64_t block = readLe32(bytes + kStandardBlockOffsetField);
    if (block + kImageData > sampleSize) {
        return std::nullopt;
    }
    SampleView view;
    view.width = readLe16(bytes + block + kWidthField);
    view.height = readLe16(bytes + block + kHeightField);
    if (block + kImageData + std::uint64_t{view.pixelCount()} > sampleSize) {
        return std::nullopt;
    }
    view.pixels = bytes + block + kImageData;
    return view;
}
