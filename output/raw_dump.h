#pragma once

#include <cstdint>
#include <span>

inline constexpr const char* kRawDumpPath = "rawData.bin";

// Replaces "rawData.bin" with the capture's gray bytes, nothing else.
void writeRawDump(std::span<const std::uint8_t> rawPixels);
