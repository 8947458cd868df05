// The program as it runs in a console window of its own, which Wine does not give a program the
// tests start (its GetConsoleWindow answers none):
//   RIDGESCAN_TEST_CONSOLE_WINDOW=HEX      the window GetConsoleWindow answers; none when unset
//   RIDGESCAN_TEST_FOREGROUND_WINDOW=HEX   the window GetForegroundWindow answers; none when unset
//   RIDGESCAN_TEST_CONSOLE_HIDDEN=1        IsWindowVisible answers no, as for a pseudo-console's
//                                          window (Windows Terminal); yes when unset
//   RIDGESCAN_TEST_FOREGROUND_GRANTED=0|1  what SetForegroundWindow answers; when unset, whether
//                                          RIDGESCAN_TEST_FOREGROUND_WINDOW is the window it is
//                                          given (brought to the front)
// The program calls these through their imports' pointers, which this file defines, so the
// linker takes them before the import libraries'. SetForegroundWindow calls user32's own
// before it answers, so that Wine's relay trace shows what the program passes it.
#include <cstdlib>
#include <cstring>

#include "ridgescan/platform_api.h"  // <windows.h>

namespace {

HWND windowIn(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr ? reinterpret_cast<HWND>(std::strtoull(value, nullptr, 16)) : nullptr;
}

HWND WINAPI consoleWindow() {
    return windowIn("RIDGESCAN_TEST_CONSOLE_WINDOW");
}

HWND WINAPI foregroundWindow() {
    return windowIn("RIDGESCAN_TEST_FOREGROUND_WINDOW");
}

BOOL WINAPI windowVisible(HWND /*window*/) {
    return std::getenv("RIDGESCAN_TEST_CONSOLE_HIDDEN") == nullptr ? TRUE : FALSE;
}

BOOL WINAPI foregroundAsked(HWND window) {
    // This build imports nothing of user32's: the three calls the program makes there are the
    // test's.
    using SetForeground = BOOL(WINAPI*)(HWND);
    static const HMODULE user32 = LoadLibraryA("user32.dll");
    const auto real = reinterpret_cast<SetForeground>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetForegroundWindow")));
    if (real != nullptr) {
        real(window);
    }
    const char* granted = std::getenv("RIDGESCAN_TEST_FOREGROUND_GRANTED");
    if (granted != nullptr) {
        return std::strcmp(granted, "1") == 0 ? TRUE : FALSE;
    }
    return window != nullptr && foregroundWindow() == window ? TRUE : FALSE;
}

}  // namespace

// The import pointers' names: decorated on 32-bit Windows, plain on 64-bit.
#if defined(__i386__)
extern "C" HWND(WINAPI* const importedGetConsoleWindow)() __asm__("__imp__GetConsoleWindow@0") =
    consoleWindow;
extern "C" HWND(WINAPI* const importedGetForegroundWindow)() __asm__(
    "__imp__GetForegroundWindow@0") = foregroundWindow;
extern "C" BOOL(WINAPI* const importedIsWindowVisible)(HWND) __asm__("__imp__IsWindowVisible@4") =
    windowVisible;
extern "C" BOOL(WINAPI* const importedSetForegroundWindow)(HWND) __asm__(
    "__imp__SetForegroundWindow@4") = foregroundAsked;
#else
extern "C" HWND(WINAPI* const importedGetConsoleWindow)() __asm__("__imp_GetConsoleWindow") =
    consoleWindow;
extern "C" HWND(WINAPI* const importedGetForegroundWindow)() __asm__("__imp_GetForegroundWindow") =
    foregroundWindow;
extern "C" BOOL(WINAPI* const importedIsWindowVisible)(HWND) __asm__("__imp_IsWindowVisible") =
    windowVisible;
extern "C" BOOL(WINAPI* const importedSetForegroundWindow)(HWND) __asm__(
    "__imp_SetForegroundWindow") = foregroundAsked;
#endif
