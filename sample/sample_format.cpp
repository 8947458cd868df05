#include "sample/sample_format.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sample/little_endian.h"
#include "sample/sample_view.h"

namespace {

// A density per centimetre as per inch, to the nearest whole number.
unsigned perInch(unsigned perCentimetre) {
    return (perCentimetre * 254 + 50) / 100;
}

std::string pair(unsigned horizontal, unsigned vertical) {
    return std::to_string(horizontal) + " x " + std::to_string(vertical);
}

std::string densityText(const SampleFormat& format) {
    const unsigned h = format.horizontalDensity;
    const unsigned v = format.verticalDensity;
    if (h == 0 && v == 0) {
        return "no density (0)";
    }
    if (format.scaleUnits == kPixelsPerInch) {
        return pair(h, v) + " ppi";
    }
    if (format.scaleUnits == kPixelsPerCentimetre) {
        return pair(h, v) + " pixels per cm (" + pair(perInch(h), perInch(v)) + " ppi)";
    }
    return "a density of " + pair(h, v) + " in scale units " + std::to_string(format.scaleUnits) +
           ", neither ppi nor pixels per cm";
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

}  // namespace

std::optional<SampleFormat> readSampleFormat(const WINBIO_BIR* sample, std::size_t sampleSize) {
    const auto found = standardBlock(sample, sampleSize, kViewsField + 1);
    if (!found) {
        return std::nullopt;
    }
    const std::uint8_t* block = found->data();
    SampleFormat format;
    format.horizontalDensity = readLe16(block + kHorizontalDensityField);
    format.verticalDensity = readLe16(block + kVerticalDensityField);
    format.fingerImages = block[kFingerImagesField];
    format.scaleUnits = block[kScaleUnitsField];
    format.pixelDepth = block[kPixelDepthField];
    format.compression = block[kCompressionField];
    format.views = block[kViewsField];
    return format;
}

std::string describeSampleFormat(const std::optional<SampleFormat>& format,
                                 const std::optional<SampleView>& view) {
    if (!format) {
        return "ridgescan: the sample is too short for its finger image header: density, pixel "
               "depth and compression not declared; nothing of it is saved";
    }
    std::string line = "ridgescan: the sample declares " + densityText(*format) + ", " +
                       std::to_string(format->pixelDepth) + "-bit pixels, " +
                       compressionText(format->compression);
    if (format->fingerImages > 1) {
        line += ", " + std::to_string(format->fingerImages) + " finger images";
    }
    if (format->views > 1) {
        line += ", " + std::to_string(format->views) + " views";
    }
    if (!view) {
        return line + "; its image runs past the end of the sample, so nothing of it is saved";
    }
    const bool asSaved = format->pixelDepth == 8 && format->compression == 0 &&
                         format->fingerImages <= 1 && format->views <= 1;
    if (!asSaved) {
        line += ": the bitmap and rawData.bin saved from it hold the sample's first " +
                pair(view->width, view->height) + " bytes, not its image";
    }
    return line;
}
