// kernel32 as Windows 7 SP1 has it without update KB2533623: no AddDllDirectory. Linked into a
// test build of the program in place of the real question, so that the way of loading winbio.dll
// that Wine's kernel32 never calls for runs under Wine too.
#include <cstdio>

#include "app/dll_search_windows.h"

bool systemSearchFlagsWork() {
    std::fputs("test: a kernel32 without AddDllDirectory\n", stderr);  // the test sees it asked
    return false;
}
