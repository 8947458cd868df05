#include "sample/sample_format.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sample/little_endian.h"
#include "sample/sample_view.h"

namespace {

std::string pair(unsigned horizontal, unsigned vertical) {
    return std::to_string(horizontal) + " x " + std::to_string(vertical);
}

// A density in the header's unit, as ppi.
std::string densityIn(std::uint8_t units, unsigned horizontal, unsigned vertical) {
    if (units == kPixelsPerInch) {
        return pair(horizontal, vertical) + " ppi";
    }
    if (units == kPixelsPerCentimetre) {
        return pair(horizontal, vertical) + " pixels per cm (" +
               pair(perInch(horizontal), perInch(vertical)) + " ppi)";
    }
    return pair(horizontal, vertical) + " in scale units " + std::to_string(units) +
           " (neither ppi nor pixels per cm)";
}

}  // namespace

std::string densityText(const SampleFormat& format) {
    const unsigned h = format.horizontalDensity;
    const unsigned v = format.verticalDensity;
    if (h != 0 || v != 0) {
        const std::string density = densityIn(format.scaleUnits, h, v);
        return format.scaleUnits == kPixelsPerInch || format.scaleUnits == kPixelsPerCentimetre
                   ? density
                   : "a density of " + density;
    }
    // The sensor's own resolution, where the image's is not given: the image was not resampled
    // that anyone said, but it is not said to be the image's either.
    if (format.horizontalScanResolution != 0 || format.verticalScanResolution != 0) {
        return "no image density (0) but a scan resolution of " +
               densityIn(format.scaleUnits, format.horizontalScanResolution,
                         format.verticalScanResolution);
    }
    return "no density (0)";
}

// As Microsoft's WINBIO_ANSI_381_IMG_* constants number them.
std::string compressionText(std::uint8_t compression) {
    switch (compression) {
        case 0:
            return "uncompressed";
        case 1:
            return "bit-packed";
        case 2:
            return "WSQ-compressed";
        case 3:
            return "JPEG-compressed";
        case 4:
            return "JPEG 2000-compressed";
        case 5:
            return "PNG-compressed";
        default:
            return "compressed by algorithm " + std::to_string(compression);
    }
}

std::optional<Ppi> declaredPpi(const SampleFormat& format) {
    const unsigned h = format.horizontalDensity;
    const unsigned v = format.verticalDensity;
    if (h == 0 && v == 0) {
        return std::nullopt;
    }
    if (format.scaleUnits == kPixelsPerInch) {
        return Ppi{h, v};
    }
    if (format.scaleUnits == kPixelsPerCentimetre) {
        return Ppi{perInch(h), perInch(v)};
    }
    return std::nullopt;
}

unsigned perInch(unsigned perCentimetre) {
    return (perCentimetre * 254 + 50) / 100;
}

std::optional<SampleFormat> readSampleFormat(const StandardBlock& block) {
    if (block.fault != StandardBlock::Fault::None) {
        return std::nullopt;
    }
    const std::uint8_t* at = block.bytes.data();
    SampleFormat format;
    format.width = readLe16(at + kWidthField);
    format.height = readLe16(at + kHeightField);
    format.horizontalScanResolution = readLe16(at + kHorizontalScanResolutionField);
    format.verticalScanResolution = readLe16(at + kVerticalScanResolutionField);
    format.horizontalDensity = readLe16(at + kHorizontalDensityField);
    format.verticalDensity = readLe16(at + kVerticalDensityField);
    format.fingerImages = at[kFingerImagesField];
    format.scaleUnits = at[kScaleUnitsField];
    format.pixelDepth = at[kPixelDepthField];
    format.compression = at[kCompressionField];
    format.views = at[kViewsField];
    return format;
}

std::string declaredText(const SampleFormat& format) {
    std::string text = densityText(format) + ", " + std::to_string(format.pixelDepth) +
                       "-bit pixels, " + compressionText(format.compression);
    if (format.fingerImages > 1) {
        text += ", " + std::to_string(format.fingerImages) + " finger images";
    }
    if (format.views > 1) {
        text += ", " + std::to_string(format.views) + " views";
    }
    return text;
}

bool isPlainGray(const SampleFormat& format) {
    return format.pixelDepth == 8 && format.compression == 0 && format.fingerImages <= 1 &&
           format.views <= 1;
}

std::string absentBlockText(const StandardBlock& block, std::size_t sampleSize) {
    std::string entry = "its standard data block (" + std::to_string(block.size) +
                        " bytes at offset " + std::to_string(block.offset) + ")";
    switch (block.fault) {
        case StandardBlock::Fault::NoTable:
            return "its sample (" + std::to_string(sampleSize) +
                   " bytes) is too short for the record's block table";
        case StandardBlock::Fault::Empty:
            return "its sample has no standard data block (the block's size is 0)";
        case StandardBlock::Fault::InsideTable:
            return entry + " starts inside the record's block table";
        case StandardBlock::Fault::PastSample:
            return entry + " runs past the end of the sample (" + std::to_string(sampleSize) +
                   " bytes)";
        case StandardBlock::Fault::TooShort:
            return entry + " is too short for the finger image header and record (" +
                   std::to_string(kImageData) + " bytes)";
        case StandardBlock::Fault::None:
            break;
    }
    return entry;
}
