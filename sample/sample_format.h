#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sample/sample_view.h"

struct WINBIO_BIR;

// What a sample's finger image header and record declare about its image: its size, the density
// the image was taken at (and the sensor's scan resolution), in both directions and in the
// header's unit, the bits of each pixel, the compression, and how many images the record holds.
// Read for the user's information: the image is always read as width x height 8-bit pixels
// (readSampleView).
struct SampleFormat {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t horizontalScanResolution = 0;
    std::uint16_t verticalScanResolution = 0;
    std::uint16_t horizontalDensity = 0;  // the image's resolution
    std::uint16_t verticalDensity = 0;
    std::uint8_t scaleUnits = 0;  // 1 pixels per inch, 2 pixels per centimetre
    std::uint8_t pixelDepth = 0;  // bits a pixel
    std::uint8_t compression = 0;
    std::uint8_t fingerImages = 0;  // finger or palm images in the record
    std::uint8_t views = 0;         // views of this finger
};

// Offsets in the standard data block: Microsoft's WINBIO_BDB_ANSI_381_HEADER, then its record.
inline constexpr std::size_t kHorizontalScanResolutionField = 24;
inline constexpr std::size_t kVerticalScanResolutionField = 26;
inline constexpr std::size_t kHorizontalDensityField = 28;
inline constexpr std::size_t kVerticalDensityField = 30;
inline constexpr std::size_t kFingerImagesField = 32;
inline constexpr std::size_t kScaleUnitsField = 33;
inline constexpr std::size_t kPixelDepthField = 34;
inline constexpr std::size_t kCompressionField = 35;
inline constexpr std::size_t kViewsField = 49;

inline constexpr std::uint8_t kPixelsPerInch = 1;
inline constexpr std::uint8_t kPixelsPerCentimetre = 2;

// The header's and the record's fields, where the block is there (it then holds them all).
std::optional<SampleFormat> readSampleFormat(const StandardBlock& block);

// What the sample declares, for a line of its own: its density (in ppi too where it counts per
// centimetre; its scan resolution where it gives no image density), its pixel depth and its
// compression, then how many images where more than one. Its parts are separated by ", ".
std::string declaredText(const SampleFormat& format);

// The density alone, as declaredText says it: 500 x 500 ppi; 197 x 197 pixels per cm (500 x 500
// ppi); no density (0); no image density (0) but a scan resolution of ...
std::string densityText(const SampleFormat& format);

// The compression by its name: uncompressed, bit-packed, WSQ-compressed, ...
std::string compressionText(std::uint8_t compression);

// The image's density in pixels per inch, horizontal and vertical, where the sample declares one
// in a unit that converts to it (per inch, per centimetre); none where it declares none, only a
// scan resolution, or a unit of neither kind.
struct Ppi {
    unsigned horizontal;
    unsigned vertical;
};
std::optional<Ppi> declaredPpi(const SampleFormat& format);

// Whether the image is what ridgescan saves: 8-bit gray, uncompressed, one image of one view.
bool isPlainGray(const SampleFormat& format);

// A density per centimetre as per inch, to the nearest whole number.
unsigned perInch(unsigned perCentimetre);

// Why a sample whose block is absent is not saved, for the line that says so.
std::string absentBlockText(const StandardBlock& block, std::size_t sampleSize);
