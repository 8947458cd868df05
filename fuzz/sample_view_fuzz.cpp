// Any bytes as a captured sample, with the size the capture reports: the readers must never
// look past them, a view they give must be safe to copy and turn into a bitmap, and what became
// of the capture must be said in one line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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
        view && format ? savedCaptureLine(1, *format, SavedCapture{"data/a.bmp", true, false})
                       : unsavedCaptureLine(1, sample, size, block, format);
    if (said.empty() || said.find('\n') != std::string::npos) {
        __builtin_trap();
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
