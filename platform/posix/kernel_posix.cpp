// The kernel calls the program makes, on POSIX systems.
#include <sys/stat.h>
#include <time.h>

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
