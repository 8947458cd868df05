#include "sample/capture_path.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "ridgescan/platform_api.h"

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

std::string makeCapturePath(SYSTEMTIME* readAt) {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    if (readAt != nullptr) {
        *readAt = now;
    }
    return formatCapturePath(now);
}

bool isCaptureFileName(const std::string& name) {
    constexpr std::string_view kPrefix = "ridgeScan_";
    constexpr std::string_view kSuffix = ".bmp";
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
        return false;
    }
    // The prefix has no dot and the suffix starts with one, so they cannot overlap and the length
    // cannot wrap below zero.
    const std::string_view fields(name.data() + kPrefix.size(),
                                  name.size() - kPrefix.size() - kSuffix.size());
    int numbers = 0;
    bool inNumber = false;
    for (const char c : fields) {
        if (c >= '0' && c <= '9') {
            numbers += inNumber ? 0 : 1;
            inNumber = true;
        } else if (c == '.' && inNumber) {
            inNumber = false;
        } else {
            return false;
        }
    }
    // Ending outside a number means no fields or a trailing dot. Only the shape is checked: a
    // month of 99 passes.
    return inNumber && numbers == 7;
}
