// Asks kernel32 itself: importing AddDllDirectory would keep the program from starting on an
// unpatched Windows 7.
#include "app/dll_search_windows.h"

#include "ridgescan/platform_api.h"  // <windows.h>

bool systemSearchFlagsWork() {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32 != nullptr && GetProcAddress(kernel32, "AddDllDirectory") != nullptr;
}
