#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace winbio_standin {

struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

// A sample record as the service hands it out: malloc'ed bytes and their count.
struct SampleRecord {
    std::unique_ptr<std::uint8_t, FreeDeleter> bytes;
    std::size_t size = 0;
    std::uint8_t* image = nullptr;  // where the image bytes go inside `bytes`
};

inline constexpr std::size_t kBlockTableSize = 32;
inline constexpr std::size_t kHeaderBlockSize = 24;
inline constexpr std::size_t kStandardBlockStart = kBlockTableSize + kHeaderBlockSize;
inline constexpr std::size_t kAnsiHeaderSize = 40;
inline constexpr std::size_t kAnsiRecordSize = 16;
inline constexpr std::size_t kImageStart = kStandardBlockStart + kAnsiHeaderSize + kAnsiRecordSize;

// Builds a finger image record for a width x height, 8-bit, uncompressed, 500 ppi image, of
// which only the first `storedImageBytes` bytes are present (fewer than width * height makes a
// truncated record). The image bytes are left for the caller to fill through `image`. An empty
// `bytes` means the memory could not be had.
SampleRecord makeSampleRecord(std::uint16_t width, std::uint16_t height,
                              std::size_t storedImageBytes);

}  // namespace winbio_standin
