// Whether this Windows can be told to look for a DLL in the system folder alone.
#pragma once

// LoadLibraryEx takes the LOAD_LIBRARY_SEARCH_* flags on Windows 8 and later, and on Windows 7
// with update KB2533623; an unpatched Windows 7 refuses them with ERROR_INVALID_PARAMETER.
// kernel32 exports AddDllDirectory exactly where they work.
bool systemSearchFlagsWork();
