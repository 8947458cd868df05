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

// What a record's finger image header declares of its image: the density, in pixels per inch
// or per centimetre (0: none known), the bits a pixel, the compression (as Microsoft's
// WINBIO_ANSI_381_IMG_* constants number it) and the views of the finger.
struct DeclaredFormat {
    std::uint16_t horizontalDensity = 500;
    std::uint16_t verticalDensity = 500;
    std::uint8_t scaleUnits = 1;  // 1 pixels per inch, 2 pixels per centimetre
    std::uint8_t pixelDepth = 8;
    std::uint8_t compression = 0;
    std::uint8_t views = 1;
    // The density as the sensor's scan resolution alone: the image's is declared 0.
    bool scanResolutionOnly = false;

    bool operator==(const DeclaredFormat&) const = default;
};

// The header's units.
inline constexpr std::uint8_t kUnitsPerInch = 1;
inline constexpr std::uint8_t kUnitsPerCentimetre = 2;

// Builds a finger image record for a width x height image that declares `format`, of which only
// the first `storedImageBytes` bytes are present (fewer than width * height makes a truncated
// record). The image bytes are left for the caller to fill through `image`. An empty `bytes`
// means the memory could not be had.
SampleRecord makeSampleRecord(std::uint16_t width, std::uint16_t height,
                              std::size_t storedImageBytes, const DeclaredFormat& format = {});

}  // namespace winbio_standin
