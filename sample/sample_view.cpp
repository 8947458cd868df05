/*
 * Finds the standard data block of a biometric record and, inside it, the gray image, checking
 * each length before it reads the bytes concerned. readStandardBlock turns the table's entry into
 * either a span or a fault, and readSampleView goes on only from a block without a fault. Nothing
 * is copied: the resulting pointer still refers to the caller's record.
 */
#include "sample/sample_view.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "sample/little_endian.h"

StandardBlock readStandardBlock(const WINBIO_BIR* sample, std::size_t sampleSize) {
    StandardBlock block;
    if (sample == nullptr || sampleSize < kBlockTableSize) {
        return block;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(sample);
    block.size = readLe32(bytes + kStandardBlockSizeField);
    block.offset = readLe32(bytes + kStandardBlockOffsetField);
    // The block is read within its own size alone: what follows it in the record (the vendor's
    // block, the signature) is not its image, nor is what comes before it.
    if (block.size == 0) {
        block.fault = StandardBlock::Fault::Empty;
    } else if (block.offset < kBlockTableSize) {
        block.fault = StandardBlock::Fault::InsideTable;
    } else if (std::uint64_t{block.offset} + block.size > sampleSize) {  // 64 bits: no wrap
        block.fault = StandardBlock::Fault::PastSample;
    } else if (block.size < kImageData) {
        block.fault = StandardBlock::Fault::TooShort;
    } else {
        block.fault = StandardBlock::Fault::None;
        block.bytes = std::span(bytes + block.offset, block.size);
    }
    return block;
}

std::optional<SampleView> readSampleView(const StandardBlock& block) {
    if (block.fault != StandardBlock::Fault::None) {
        return std::nullopt;
    }
    SampleView view;
    // Both fields end by byte 48, and a block without a fault has at least 56 bytes.
    view.width = readLe16(block.bytes.data() + kWidthField);
    view.height = readLe16(block.bytes.data() + kHeightField);
    // A 2 x 3 image needs 56 + 6 = 62 bytes, so a block of 61 gives no view.
    if (kImageData + std::uint64_t{view.pixelCount()} > block.bytes.size()) {
        return std::nullopt;
    }
    view.pixels = block.bytes.data() + kImageData;
    return view;
}

std::optional<SampleView> readSampleView(const WINBIO_BIR* sample, std::size_t sampleSize) {
    return readSampleView(readStandardBlock(sample, sampleSize));
}
