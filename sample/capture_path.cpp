#include "sample/capture_path.h"

#include <sstream>

std::string formatCapturePath(const SYSTEMTIME& time) {
    std::ostringstream text;
    text << static_cast<std::uint16_t>(time.wYear) << '.' << static_cast<std::uint16_t>(time.wMonth)
         << '.' << static_cast<std::uint16_t>(time.wDay) << '.'
         << static_cast<std::uint16_t>(time.wHour) << '.'
         << static_cast<std::uint16_t>(time.wMinute) << '.'
         << static_cast<std::uint16_t>(time.wSecond) << '.'
         << static_cast<std::uint16_t>(time.wMilliseconds);
    return "data/ridgeScan_" + text.str() + ".bmp";
}

std::string makeCapturePath() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    return formatCapturePath(now);
}
