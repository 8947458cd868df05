// The kernel calls the program makes, on POSIX systems.
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ridgescan/platform_api.h"

extern "C" BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES /*securityAttributes*/) {
    // Permissions follow the process umask, as for any directory a user's program makes.
    return mkdir(pathName, 0777) == 0 ? 1 : 0;
}

extern "C" void GetSystemTime(LPSYSTEMTIME systemTime) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    systemTime->wYear = static_cast<WORD>(utc.tm_year + 1900);
    systemTime->wMonth = static_cast<WORD>(utc.tm_mon + 1);
    systemTime->wDayOfWeek = static_cast<WORD>(utc.tm_wday);
    systemTime->wDay = static_cast<WORD>(utc.tm_mday);
    systemTime->wHour = static_cast<WORD>(utc.tm_hour);
    systemTime->wMinute = static_cast<WORD>(utc.tm_min);
    systemTime->wSecond = static_cast<WORD>(utc.tm_sec < 60 ? utc.tm_sec : 59);  // no leap second
    systemTime->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

namespace {

// UTF-8 as UTF-16; a byte that starts no valid sequence is U+FFFD.
std::u16string utf16Of(const std::string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // A lead byte's length, and the bits of the code point it holds.
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        if (byte < 0x80) {
            length = 1;
            codePoint = byte;
        } else if (byte >> 5 == 6) {
            length = 2;
            codePoint = byte & 0x1Fu;
        } else if (byte >> 4 == 14) {
            length = 3;
            codePoint = byte & 0x0Fu;
        } else if (byte >> 3 == 30) {
            length = 4;
            codePoint = byte & 0x07u;
        }
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = next >> 6 == 2;
            codePoint = codePoint << 6 | (next & 0x3F);
        }
        constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && codePoint >= kShortest[length] && codePoint <= 0x10FFFF &&
                (codePoint < 0xD800 || codePoint > 0xDFFF);
        if (!valid) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        if (codePoint >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(codePoint);
        }
        i += length;
    }
    return out;
}

}  // namespace

// The host name, as Windows gives the computer's.
extern "C" BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return 0;
    }
    const std::u16string wide = utf16Of(name);
    if (wide.size() + 1 > *size) {
        *size = static_cast<DWORD>(wide.size() + 1);
        return 0;
    }
    wide.copy(buffer, wide.size());
    buffer[wide.size()] = u'\0';
    *size = static_cast<DWORD>(wide.size());
    return 1;
}

extern "C" DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

// A terminal's window is not the program's to raise, and no biometric service here looks at
// which window has the focus: there is no console window.
extern "C" HWND GetConsoleWindow() {
    return nullptr;
}

extern "C" BOOL SetForegroundWindow(HWND /*window*/) {
    return 0;
}

extern "C" HWND GetForegroundWindow() {
    return nullptr;
}

extern "C" BOOL IsWindowVisible(HWND /*window*/) {
    return 0;
}
