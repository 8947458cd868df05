// The contract between the program and whatever provides its platform: the biometric operations
// of winbio.dll (the four of a capture, and the one that lists the pool's units), the kernel
// calls (a folder made, the clock, and for each capture's record the computer's name and the
// process id), and the calls that bring the console to the front and tell whether it got there,
// under their platform names and signatures.
// The program calls them; the real Windows DLLs, the stand-ins in platform/ or the tests' fake
// answer them. This is the one place that knows which platform it is built for.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
// Stand-in declarations with the widths the platform gives them. ULONG is 32 bits on Windows,
// so it is not `unsigned long` here.
using HRESULT = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
// UTF-16, as on Windows, where wchar_t is 16 bits.
using WCHAR = char16_t;
using USHORT = std::uint16_t;
using WORD = std::uint16_t;
using UCHAR = unsigned char;
using SIZE_T = std::size_t;
using BOOL = int;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPDWORD = DWORD*;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

#define WINAPI

// A window, as the platform hands it out: only ever passed back to it.
struct StandInWindow;
using HWND = StandInWindow*;

extern "C" {
BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);
void GetSystemTime(LPSYSTEMTIME systemTime);
// The computer's name, UTF-16, into `buffer` of `*size` units: on success `*size` is its length
// without the terminator; where it does not fit, the call fails and `*size` is the room needed.
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);
DWORD GetCurrentProcessId();
HWND GetConsoleWindow();
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
BOOL IsWindowVisible(HWND window);
}
#endif

using WINBIO_SESSION_HANDLE = ULONG;
using WINBIO_UNIT_ID = ULONG;
using WINBIO_REJECT_DETAIL = ULONG;
using WINBIO_BIOMETRIC_TYPE = ULONG;
using WINBIO_POOL_TYPE = ULONG;
using WINBIO_SESSION_FLAGS = ULONG;
using WINBIO_BIR_PURPOSE = UCHAR;
using WINBIO_BIR_DATA_FLAGS = UCHAR;

struct WINBIO_BIR_DATA {
    ULONG Size;
    ULONG Offset;
};

// The record is read as bytes at fixed offsets; only its leading block table is declared.
struct WINBIO_BIR {
    WINBIO_BIR_DATA HeaderBlock;
    WINBIO_BIR_DATA StandardDataBlock;
    WINBIO_BIR_DATA VendorDataBlock;
    WINBIO_BIR_DATA SignatureBlock;
};

// What the platform says of one unit of the pool. Its strings are UTF-16, NUL-terminated where
// they are shorter than their arrays; a driver may leave any of them empty.
inline constexpr std::size_t WINBIO_MAX_STRING_LEN = 256;
using WINBIO_STRING = WCHAR[WINBIO_MAX_STRING_LEN];

struct WINBIO_VERSION {
    DWORD MajorVersion;
    DWORD MinorVersion;
};

struct WINBIO_UNIT_SCHEMA {
    WINBIO_UNIT_ID UnitId;  // as WinBioCaptureSample answers it
    WINBIO_POOL_TYPE PoolType;
    WINBIO_BIOMETRIC_TYPE BiometricFactor;
    ULONG SensorSubType;  // 0 unknown, 1 swipe, 2 touch
    ULONG Capabilities;
    WINBIO_STRING DeviceInstanceId;
    WINBIO_STRING Description;
    WINBIO_STRING Manufacturer;
    WINBIO_STRING Model;
    WINBIO_STRING SerialNumber;
    WINBIO_VERSION FirmwareVersion;
};

extern "C" {
HRESULT WINAPI WinBioOpenSession(WINBIO_BIOMETRIC_TYPE factor, WINBIO_POOL_TYPE poolType,
                                 WINBIO_SESSION_FLAGS flags, WINBIO_UNIT_ID* unitArray,
                                 SIZE_T unitCount, GUID* databaseId,
                                 WINBIO_SESSION_HANDLE* sessionHandle);
HRESULT WINAPI WinBioCaptureSample(WINBIO_SESSION_HANDLE sessionHandle, WINBIO_BIR_PURPOSE purpose,
                                   WINBIO_BIR_DATA_FLAGS flags, WINBIO_UNIT_ID* unitId,
                                   WINBIO_BIR** sample, SIZE_T* sampleSize,
                                   WINBIO_REJECT_DETAIL* rejectDetail);
HRESULT WINAPI WinBioFree(void* address);
HRESULT WINAPI WinBioCloseSession(WINBIO_SESSION_HANDLE sessionHandle);
// The pool's units: an array of `*unitCount` schemas that the platform allocated, handed back
// with WinBioFree; none (null and 0) where no unit matches.
HRESULT WINAPI WinBioEnumBiometricUnits(WINBIO_BIOMETRIC_TYPE factor,
                                        WINBIO_UNIT_SCHEMA** unitSchemaArray, SIZE_T* unitCount);
}

inline constexpr WINBIO_BIOMETRIC_TYPE WINBIO_TYPE_FINGERPRINT = 8;
inline constexpr WINBIO_POOL_TYPE WINBIO_POOL_SYSTEM = 1;
inline constexpr WINBIO_SESSION_FLAGS WINBIO_FLAG_RAW = 1;
inline constexpr WINBIO_BIR_PURPOSE WINBIO_NO_PURPOSE_AVAILABLE = 0;
inline constexpr WINBIO_BIR_DATA_FLAGS WINBIO_DATA_FLAG_RAW = 0x20;
inline constexpr std::uint32_t WINBIO_E_BAD_CAPTURE = 0x80098008u;
inline constexpr ULONG WINBIO_SENSOR_SUBTYPE_SWIPE = 1;
inline constexpr ULONG WINBIO_SENSOR_SUBTYPE_TOUCH = 2;

// WINBIO_DB_DEFAULT is the pseudo-pointer value 1.
inline GUID* winbioDbDefault() {
    return reinterpret_cast<GUID*>(std::uintptr_t{1});  // NOLINT(performance-no-int-to-ptr)
}

static_assert(sizeof(HRESULT) == 4 && static_cast<HRESULT>(-1) < 0, "HRESULT is 32-bit signed");
static_assert(sizeof(ULONG) == 4, "ULONG is 32 bits");
static_assert(sizeof(SIZE_T) == sizeof(void*), "SIZE_T is pointer-sized");
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME holds eight 16-bit fields");
static_assert(sizeof(WCHAR) == 2, "WCHAR is a UTF-16 code unit");
static_assert(sizeof(WINBIO_UNIT_SCHEMA) == 2588 &&
                  offsetof(WINBIO_UNIT_SCHEMA, DeviceInstanceId) == 20 &&
                  offsetof(WINBIO_UNIT_SCHEMA, Description) == 532 &&
                  offsetof(WINBIO_UNIT_SCHEMA, Manufacturer) == 1044 &&
                  offsetof(WINBIO_UNIT_SCHEMA, Model) == 1556 &&
                  offsetof(WINBIO_UNIT_SCHEMA, SerialNumber) == 2068 &&
                  offsetof(WINBIO_UNIT_SCHEMA, FirmwareVersion) == 2580,
              "WINBIO_UNIT_SCHEMA has the platform's layout");
