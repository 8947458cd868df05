// The program as it runs in a console window of its own, which Wine does not give a program the
// tests start (its GetConsoleWindow answers none):
//   RIDGESCAN_TEST_CONSOLE_WINDOW=HEX   the window GetConsoleWindow answers; none when unset
// The program calls GetConsoleWindow through its import's pointer, which this file defines, so
// the linker takes it before kernel32's import library. SetForegroundWindow stays user32's own,
// so that Wine's relay trace shows what the program passes it.
#include <cstdlib>

#include "ridgescan/platform_api.h"  // <windows.h>

namespace {

HWND WINAPI consoleWindow() {
    const char* value = std::getenv("RIDGESCAN_TEST_CONSOLE_WINDOW");
    return value != nullptr ? reinterpret_cast<HWND>(std::strtoull(value, nullptr, 16)) : nullptr;
}

}  // namespace

// The import pointer's name: decorated on 32-bit Windows, plain on 64-bit.
#if defined(__i386__)
extern "C" HWND(WINAPI* const importedGetConsoleWindow)() __asm__("__imp__GetConsoleWindow@0") =
    consoleWindow;
#else
extern "C" HWND(WINAPI* const importedGetConsoleWindow)() __asm__("__imp_GetConsoleWindow") =
    consoleWindow;
#endif
