#include "app/capture_report.h"

#include <cstddef>
#include <optional>
#include <string>

#include "ridgescan/platform_api.h"
#include "sample/sample_format.h"
#include "sample/sample_view.h"

namespace {

std::string capturedFrom(WINBIO_UNIT_ID unit) {
    return "a capture from unit " + std::to_string(unit);
}

std::string sizeText(const SampleFormat& format) {
    return std::to_string(format.width) + " x " + std::to_string(format.height);
}

}  // namespace

std::string savedCaptureLine(WINBIO_UNIT_ID unit, const SampleFormat& format,
                             const SavedCapture& saved) {
    std::string line = "ridgescan: ";
    const std::string from = " from unit " + std::to_string(unit);
    if (saved.bitmapSaved) {
        line += saved.bitmap + " saved" + from + (saved.dumpSaved ? "" : ", but not rawData.bin");
    } else if (saved.dumpSaved) {
        line += capturedFrom(unit) + " not saved as " + saved.bitmap + ", only as rawData.bin";
    } else {
        line += capturedFrom(unit) + " saved neither as " + saved.bitmap + " nor as rawData.bin";
    }
    line += ": " + sizeText(format) + " pixels; the sample declares " + declaredText(format);
    if (!isPlainGray(format) && (format.pixelDepth != 8 || format.compression != 0)) {
        line +=
            "; ridgescan saves only uncompressed 8-bit images: what is saved of this one is "
            "the " +
            sizeText(format) + " bytes its image data starts with, not its image";
    } else if (!isPlainGray(format)) {
        line += "; what is saved of it is its first image alone";
    }
    return line;
}

std::string unsavedRecordLine(const SavedCapture& saved) {
    if (!saved.bitmapSaved || saved.recordSaved) {
        return {};
    }
    return "ridgescan: the record of " + saved.bitmap + " is not saved as " + saved.record + ": " +
           saved.recordFailure;
}

std::string unsavedCaptureLine(WINBIO_UNIT_ID unit, const WINBIO_BIR* sample,
                               std::size_t sampleSize, const StandardBlock& block,
                               const std::optional<SampleFormat>& format) {
    std::string line = "ridgescan: " + capturedFrom(unit) + " not saved: ";
    if (sample == nullptr) {
        return line + "the platform handed over no sample";
    }
    if (!format) {
        return line + absentBlockText(block, sampleSize);
    }
    line += sizeText(*format) + " pixels; the sample declares " + declaredText(*format);
    if (format->pixelDepth != 8 || format->compression != 0) {
        return line +
               "; ridgescan saves only uncompressed 8-bit images, and this one's image "
               "data is shorter than " +
               sizeText(*format) + " bytes";
    }
    return line + "; its " + sizeText(*format) + " bytes run past the end of its data block";
}
