#include "winbio/sample_record.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace winbio_standin {
namespace {

struct Packer {
    std::uint8_t* at;
    void u8(std::uint32_t v) { *at++ = static_cast<std::uint8_t>(v); }
    void u16(std::uint32_t v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(std::uint32_t v) {
        u16(v);
        u16(v >> 16);
    }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void bytes(const char* text, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            u8(static_cast<unsigned char>(text[i]));
        }
    }
};

}  // namespace

SampleRecord makeSampleRecord(std::uint16_t width, std::uint16_t height,
                              std::size_t storedImageBytes, const DeclaredFormat& format) {
    const std::uint64_t imageBytes = std::uint64_t{width} * height;
    SampleRecord record;
    record.size = kImageStart + storedImageBytes;
    record.bytes.reset(static_cast<std::uint8_t*>(std::malloc(record.size)));
    if (!record.bytes) {
        record.size = 0;
        return record;
    }
    Packer out{record.bytes.get()};
    const auto standardSize = static_cast<std::uint32_t>(record.size - kStandardBlockStart);

    // Block table: header, standard data, vendor data (none), signature (none).
    out.u32(kHeaderBlockSize);
    out.u32(kBlockTableSize);
    out.u32(standardSize);
    out.u32(kStandardBlockStart);
    out.u32(0);
    out.u32(0);
    out.u32(0);
    out.u32(0);

    // Header block: valid fields, versions, raw data flag, finger type, purpose, quality.
    out.u16(0x0001);
    out.u8(1);
    out.u8(0x11);
    out.u8(0x20);
    out.u8(0);
    out.u16(0);
    out.u32(8);
    out.u8(0xff);
    out.u8(0);
    out.u8(0xff);
    out.u8(0);
    out.u64(0);  // creation date

    // Finger image header.
    out.u64(kAnsiHeaderSize + kAnsiRecordSize + imageBytes);
    out.bytes("FIR\0", 4);
    out.bytes("010\0", 4);
    out.u16(0);   // product owner
    out.u16(0);   // product type
    out.u16(0);   // capture device
    out.u16(31);  // acquisition level
    // The density the sensor scans at and the image's: the same, as nothing is resampled, or
    // none for the image.
    out.u16(format.horizontalDensity);
    out.u16(format.verticalDensity);
    out.u16(format.scanResolutionOnly ? 0 : format.horizontalDensity);
    out.u16(format.scanResolutionOnly ? 0 : format.verticalDensity);
    out.u8(1);  // one finger image
    out.u8(format.scaleUnits);
    out.u8(format.pixelDepth);
    out.u8(format.compression);
    out.u16(0);
    out.u16(0);  // alignment to eight bytes

    // Finger image record.
    out.u32(static_cast<std::uint32_t>(kAnsiRecordSize + imageBytes));
    out.u16(width);
    out.u16(height);
    out.u8(0);  // finger position unknown
    out.u8(format.views);
    out.u8(1);    // view number
    out.u8(254);  // quality not reported
    out.u8(8);    // live-scan swipe
    out.u8(0);
    out.u16(0);

    record.image = out.at;
    return record;
}

}  // namespace winbio_standin
