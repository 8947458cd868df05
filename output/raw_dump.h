#pragma once

#include <cstdint>
#include <span>
#include <string>

inline constexpr const char* kRawDumpPath = "rawData.bin";

// Whether `name` is the raw dump's file name.
bool isRawDumpName(const std::string& name);

// Replaces "rawData.bin" with the capture's gray bytes, nothing else. Whether it was saved.
bool writeRawDump(std::span<const std::uint8_t> rawPixels);
