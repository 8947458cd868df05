#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sample/sample_view.h"

struct WINBIO_BIR;

// What a sample's finger image header declares about its image: the density the image was
// taken at, in both directions and in the header's unit, the bits of each pixel, the
// compression, and how many images the record holds. Read for the user's information only: the
// image is always read as width x height 8-bit pixels (readSampleView).
struct SampleFormat {
    std::uint16_t horizontalDensity = 0;
    std::uint16_t verticalDensity = 0;
    std::uint8_t scaleUnits = 0;  // 1 pixels per inch, 2 pixels per centimetre
    std::uint8_t pixelDepth = 0;  // bits a pixel
    std::uint8_t compression = 0;
    std::uint8_t fingerImages = 0;  // finger or palm images in the record
    std::uint8_t views = 0;         // views of this finger
};

// Offsets in the standard data block: Microsoft's WINBIO_BDB_ANSI_381_HEADER, then its record.
inline constexpr std::size_t kHorizontalDensityField = 28;
inline constexpr std::size_t kVerticalDensityField = 30;
inline constexpr std::size_t kFingerImagesField = 32;
inline constexpr std::size_t kScaleUnitsField = 33;
inline constexpr std::size_t kPixelDepthField = 34;
inline constexpr std::size_t kCompressionField = 35;
inline constexpr std::size_t kViewsField = 49;

inline constexpr std::uint8_t kPixelsPerInch = 1;
inline constexpr std::uint8_t kPixelsPerCentimetre = 2;

// The header's fields, or nothing where the sample of `sampleSize` bytes is too short to hold
// them all.
std::optional<SampleFormat> readSampleFormat(const WINBIO_BIR* sample, std::size_t sampleSize);

// One line for the user, without its line end, on what the sample declares: its density in ppi,
// its pixel depth and its compression. Where the image it declares is not what the program
// saves (not 8-bit, compressed, or more than one image), it says what the files hold instead;
// `view` is the image read from it, if any, which is what is saved.
std::string describeSampleFormat(const std::optional<SampleFormat>& format,
                                 const std::optional<SampleView>& view);
