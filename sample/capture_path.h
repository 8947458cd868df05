#pragma once

#include <string>
#include <string_view>

#include "ridgescan/platform_api.h"

// "data/ridgeScan_Y.M.D.h.m.s.ms.bmp" from a UTC clock reading, fields unpadded.
std::string formatCapturePath(const SYSTEMTIME& time);

// Reads the UTC clock once and names the capture after it; the reading into `readAt`, where given.
std::string makeCapturePath(SYSTEMTIME* readAt = nullptr);

// No capture's file name is shorter: every field a single digit.
inline constexpr std::string_view kShortestCaptureFileName = "ridgeScan_0.0.0.0.0.0.0.bmp";

// Whether `name` (no folder) is a capture's file name as formatCapturePath makes it:
// "ridgeScan_", seven numbers separated by dots, ".bmp".
bool isCaptureFileName(const std::string& name);
