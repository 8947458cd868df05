#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ridgescan/platform_api.h"

// A scripted stand-in for the platform in unit tests: each cycle says what the open and the
// capture return; every call is recorded with its arguments.
struct FakeCycle {
    HRESULT openStatus = 0;
    HRESULT captureStatus = 0;
    WINBIO_UNIT_ID unitId = 0;
    WINBIO_REJECT_DETAIL rejectDetail = 0;
    bool hasSample = false;
    std::vector<std::uint8_t> sample;
    bool overrideSize = false;  // report `reportedSize` instead of the sample's length
    SIZE_T reportedSize = 0;
};

struct FakePlatform {
    std::deque<FakeCycle> cycles;
    std::vector<std::string> calls;
    std::vector<std::string> faults;  // misuse: double free, unknown pointer, bad handle
    SYSTEMTIME clock{};
    // What GetConsoleWindow answers; each SetForegroundWindow is recorded as "focus(WINDOW)".
    HWND consoleWindow = nullptr;
    // Whether SetForegroundWindow brings a window to the front (Windows refuses it to a program
    // the user is not working with), what GetForegroundWindow answers, and what IsWindowVisible
    // answers for the console window (a pseudo-console's is hidden).
    bool foregroundGranted = true;
    bool foregroundSwitches = true;  // a granted window is in front when asked right after
    HWND foregroundWindow = nullptr;
    bool consoleVisible = true;
    std::vector<std::string> directories;
    // What WinBioEnumBiometricUnits answers: its status and the units it hands out (an array of
    // the platform's, to be freed once), also with a failure where `unitsOnFailure`.
    HRESULT enumStatus = 0;
    std::vector<WINBIO_UNIT_SCHEMA> units;
    bool unitsOnFailure = false;
    // What GetComputerNameW answers (nothing: it fails) and GetCurrentProcessId.
    std::u16string computerName = u"TEST-PC";
    bool computerNameFails = false;
    DWORD processId = 4242;

    // The platform's own books: samples handed out and not yet freed, sessions open.
    std::map<const void*, std::unique_ptr<std::uint8_t[]>> liveBlocks;
    std::set<WINBIO_SESSION_HANDLE> openSessions;
    WINBIO_SESSION_HANDLE nextSession = 41;

    // Samples handed out and not yet freed.
    std::size_t liveSamples() const { return liveBlocks.size(); }
    // Called with each call's name ("open", "capture", "free", "close", "clock") as it is made.
    std::function<void(const std::string&)> onCall;

    static FakePlatform& get();
    void reset();
};

// What a sample's finger image header declares of its image.
struct DeclaredHeader {
    std::uint16_t horizontalDensity = 500;
    std::uint16_t verticalDensity = 500;
    std::uint8_t scaleUnits = 1;  // pixels per inch
    std::uint8_t pixelDepth = 8;
    std::uint8_t compression = 0;
    std::uint8_t fingerImages = 1;
    std::uint8_t views = 1;
    std::uint16_t horizontalScanResolution = 500;
    std::uint16_t verticalScanResolution = 500;
};

// A complete sample record: block table, a standard block at `blockOffset` whose header declares
// `header` (its other bytes 0xEE, which nothing reads), the image. The block's entry in the table
// gives its offset and its size (56 + the pixels given).
std::vector<std::uint8_t> makeSample(std::uint16_t width, std::uint16_t height,
                                     const std::vector<std::uint8_t>& pixels,
                                     std::uint32_t blockOffset = 32,
                                     const DeclaredHeader& header = {});

// Sets the size in the standard block's entry of a record made by makeSample.
void setBlockSize(std::vector<std::uint8_t>& sample, std::uint32_t size);
