// Any bytes as a captured sample, with the size the capture reports: the readers must never
// look past them, a view they give must be safe to copy and turn into a bitmap, and what became
// of the capture must be said in one line. The same bytes, as the platform's UTF-16 strings of
// its unit, go into the capture's record with what the sample declares: the record must be one
// JSON object that parses back to them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/capture_record.h"
#include "app/capture_report.h"
#include "output/bitmap_image.h"
#include "sample/sample_format.h"
#include "sample/sample_view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The record in memory of its own, exactly as long as reported, so that ASan sees any
    // read past its end.
    std::vector<std::uint8_t> record(data, data + size);
    const auto* sample = reinterpret_cast<const WINBIO_BIR*>(record.data());
    const StandardBlock block = readStandardBlock(sample, size);
    const auto view = readSampleView(block);
    const auto format = readSampleFormat(block);
    const std::string said =
        view && format
            ? savedCaptureLine(1, *format, SavedCapture{"data/a.bmp", true, false, {}, {}, {}})
            : unsavedCaptureLine(1, sample, size, block, format);
    if (said.empty() || said.find('\n') != std::string::npos) {
        __builtin_trap();
    }
    if (format) {
        // The bytes as a unit's strings, each its array of 256 units, terminated or not.
        WINBIO_STRING text{};
        std::memcpy(text, data, std::min(size, sizeof text));
        UnitRecord unit;
        unit.id = 1;
        unit.model = utf8Of(text, WINBIO_MAX_STRING_LEN);
        unit.serialNumber = utf8Of(text + WINBIO_MAX_STRING_LEN / 2, WINBIO_MAX_STRING_LEN / 2);
        RunRecord run;
        run.computer = unit.model;
        run.units = {unit};
        CaptureFacts capture;
        capture.file = "data/ridgeScan_2027.1.4.21.30.5.123.bmp";
        capture.format = *format;
        capture.unit = 1;
        const auto parsed = nlohmann::json::parse(captureRecord(capture, run), nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object() || parsed["file"] != capture.file ||
            parsed["width"] != format->width ||
            parsed["density"]["declared"] != densityText(*format) ||
            parsed["unit"].value("model", "") != unit.model ||
            parsed["unit"].value("serial_number", "") != unit.serialNumber ||
            parsed["run"].value("computer", "") != run.computer) {
            __builtin_trap();
        }
    }
    if (!view) {
        return 0;
    }
    const std::vector<std::uint8_t> rawPixels(view->pixels, view->pixels + view->pixelCount());
    BitmapImage bitmap;
    bitmap.fromGrayPixels(rawPixels, view->width, view->height);
    if (bitmap.pixels.size() != rawPixels.size()) {
        __builtin_trap();
    }
    return 0;
}
