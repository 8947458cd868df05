/*
 * Defines the biometric, window, clock and system functions themselves, so code linked with it
 * gets its answers from one shared FakePlatform. The biometric calls and the clock run the test's
 * hook first, then record themselves, and only then read the scripted state. A queued cycle serves
 * one open and the capture after it, and the capture takes it off the queue. Buffers stay in
 * liveBlocks until WinBioFree and sessions in openSessions until they are closed; misuse is noted
 * in faults for the test to check. State lasts until reset, so a test that needs a fresh script
 * calls that first.
 */
#include "tests/fake_platform.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ridgescan/platform_api.h"

// Built on first use and kept until the process exits. Nothing here takes a lock, so calls must
// not overlap across threads.
FakePlatform& FakePlatform::get() {
    static FakePlatform platform;
    return platform;
}

// Assigning a new object also frees every block still live, drops the hook and restarts session
// numbers at 41. References from get() stay valid, but sample pointers handed out earlier do not.
void FakePlatform::reset() {
    *this = FakePlatform{};
}

namespace {

// The hook may change the script for the very call that is being made, but must not reset the
// platform or replace onCall, which would destroy the function while it runs.
void notify(const char* call) {
    if (FakePlatform::get().onCall) {
        FakePlatform::get().onCall(call);
    }
}

}  // namespace

std::vector<std::uint8_t> makeSample(std::uint16_t width, std::uint16_t height,
                                     const std::vector<std::uint8_t>& pixels,
                                     std::uint32_t blockOffset, const DeclaredHeader& header) {
    std::vector<std::uint8_t> bytes(blockOffset + 56, 0xEE);
    // Low byte first: 500 (0x01F4) is stored as F4, then 01.
    const auto put16 = [&](std::size_t at, std::uint16_t value) {
        bytes[blockOffset + at] = static_cast<std::uint8_t>(value);
        bytes[blockOffset + at + 1] = static_cast<std::uint8_t>(value >> 8);
    };
    for (int i = 0; i < 4; ++i) {
        bytes[12 + i] = static_cast<std::uint8_t>(blockOffset >> (8 * i));
    }
    // Counts the pixels really given, not width times height, so a test can make the two disagree.
    // 35 pixels give 91.
    setBlockSize(bytes, static_cast<std::uint32_t>(56 + pixels.size()));
    put16(24, header.horizontalScanResolution);
    put16(26, header.verticalScanResolution);
    put16(28, header.horizontalDensity);
    put16(30, header.verticalDensity);
    bytes[blockOffset + 32] = header.fingerImages;
    bytes[blockOffset + 33] = header.scaleUnits;
    bytes[blockOffset + 34] = header.pixelDepth;
    bytes[blockOffset + 35] = header.compression;
    put16(44, width);
    put16(46, height);
    bytes[blockOffset + 49] = header.views;
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return bytes;
}

void setBlockSize(std::vector<std::uint8_t>& sample, std::uint32_t size) {
    for (int i = 0; i < 4; ++i) {
        // Changes only the declared size, not the bytes present. at() throws if the record is too
        // short to hold the entry.
        sample.at(8 + i) = static_cast<std::uint8_t>(size >> (8 * i));
    }
}

extern "C" HRESULT WINAPI WinBioEnumBiometricUnits(WINBIO_BIOMETRIC_TYPE factor,
                                                   WINBIO_UNIT_SCHEMA** unitSchemaArray,
                                                   SIZE_T* unitCount) {
    auto& fake = FakePlatform::get();
    notify("enum");
    fake.calls.push_back("enum(" + std::to_string(factor) + ")");
    *unitSchemaArray = nullptr;
    *unitCount = 0;
    // A negative HRESULT is a failure. The outputs then stay null and 0 unless the test asks for
    // units as well.
    if (fake.enumStatus >= 0 || fake.unitsOnFailure) {
        if (!fake.units.empty()) {
            // Exactly the array's bytes, so that a read past its end is a heap overflow.
            const std::size_t bytes = fake.units.size() * sizeof(WINBIO_UNIT_SCHEMA);
            auto block = std::make_unique<std::uint8_t[]>(bytes);
            std::copy_n(reinterpret_cast<const std::uint8_t*>(fake.units.data()), bytes,
                        block.get());
            *unitSchemaArray = reinterpret_cast<WINBIO_UNIT_SCHEMA*>(block.get());
            // std::move is only a cast here: the pointer leaves `block` inside the assignment,
            // after the key has been read from it.
            fake.liveBlocks[block.get()] = std::move(block);
        }
        *unitCount = fake.units.size();
    }
    return fake.enumStatus;
}

extern "C" HRESULT WINAPI WinBioOpenSession(WINBIO_BIOMETRIC_TYPE factor, WINBIO_POOL_TYPE poolType,
                                            WINBIO_SESSION_FLAGS flags, WINBIO_UNIT_ID* unitArray,
                                            SIZE_T unitCount, GUID* databaseId,
                                            WINBIO_SESSION_HANDLE* sessionHandle) {
    auto& fake = FakePlatform::get();
    notify("open");
    fake.calls.push_back("open(" + std::to_string(factor) + "," + std::to_string(poolType) + "," +
                         std::to_string(flags) + "," + (unitArray ? "units" : "null") + "," +
                         std::to_string(unitCount) + "," +
                         std::to_string(reinterpret_cast<std::uintptr_t>(databaseId)) + ")");
    // An exhausted script fails the open without noting a fault, which gives a loop under test a
    // way to end.
    if (fake.cycles.empty()) {
        return static_cast<HRESULT>(0x8007048Fu);
    }
    // A successful open leaves its cycle queued for the capture. A failed one has no capture to
    // follow, so it must remove the cycle itself or the next open would fail the same way.
    const HRESULT status = fake.cycles.front().openStatus;
    if (status >= 0) {
        *sessionHandle = fake.nextSession++;
        fake.openSessions.insert(*sessionHandle);
    } else {
        fake.cycles.pop_front();
    }
    return status;
}

extern "C" HRESULT WINAPI WinBioCaptureSample(WINBIO_SESSION_HANDLE sessionHandle,
                                              WINBIO_BIR_PURPOSE purpose,
                                              WINBIO_BIR_DATA_FLAGS flags, WINBIO_UNIT_ID* unitId,
                                              WINBIO_BIR** sample, SIZE_T* sampleSize,
                                              WINBIO_REJECT_DETAIL* rejectDetail) {
    auto& fake = FakePlatform::get();
    notify("capture");
    fake.calls.push_back("capture(session," + std::to_string(purpose) + "," +
                         std::to_string(flags) + ")");
    if (fake.openSessions.count(sessionHandle) == 0) {
        fake.faults.push_back("capture on a session that is not open");
    }
    *unitId = 0;
    *rejectDetail = 0;
    *sampleSize = 0;
    *sample = nullptr;
    if (fake.cycles.empty()) {
        fake.faults.push_back("capture with no cycle queued");
        return static_cast<HRESULT>(0x8007048Fu);
    }
    // Copied, because pop_front destroys the element that front() refers to.
    FakeCycle cycle = fake.cycles.front();
    fake.cycles.pop_front();
    *unitId = cycle.unitId;
    *rejectDetail = cycle.rejectDetail;
    // Does not depend on captureStatus, so a failed capture can still hand out a buffer that must
    // be freed. With overrideSize, a 100-byte sample can be reported as 5000 while its block stays
    // 100 bytes.
    if (cycle.hasSample) {
        // Exactly as many bytes as the record has, so that a read past it is a heap overflow.
        auto block = std::make_unique<std::uint8_t[]>(cycle.sample.size());
        std::copy(cycle.sample.begin(), cycle.sample.end(), block.get());
        *sample = reinterpret_cast<WINBIO_BIR*>(block.get());
        fake.liveBlocks[block.get()] = std::move(block);
        *sampleSize = cycle.overrideSize ? cycle.reportedSize : cycle.sample.size();
    }
    return cycle.captureStatus;
}

extern "C" HRESULT WINAPI WinBioFree(void* address) {
    auto& fake = FakePlatform::get();
    notify("free");
    fake.calls.push_back("free");
    // Erasing the entry releases the memory. A second free of the same address, or a free of null,
    // finds no entry and becomes a fault instead of corrupting the heap.
    if (fake.liveBlocks.erase(address) == 0) {
        fake.faults.push_back("free of a pointer that is not live");
    }
    return 0;
}

extern "C" HRESULT WINAPI WinBioCloseSession(WINBIO_SESSION_HANDLE sessionHandle) {
    auto& fake = FakePlatform::get();
    notify("close");
    fake.calls.push_back("close");
    if (fake.openSessions.erase(sessionHandle) == 0) {
        fake.faults.push_back("close of a session that is not open");
    }
    return 0;
}

// Creates nothing on disk: it only notes the path and reports success, even for a path seen
// before.
extern "C" BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES) {
    FakePlatform::get().directories.emplace_back(pathName);
    return 1;
}

extern "C" void GetSystemTime(LPSYSTEMTIME systemTime) {
    notify("clock");
    FakePlatform::get().calls.push_back("clock");
    *systemTime = FakePlatform::get().clock;
}

extern "C" BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
    const FakePlatform& fake = FakePlatform::get();
    if (fake.computerNameFails) {
        return 0;
    }
    // The size needed includes the terminator, the size returned on success does not: "TEST-PC"
    // needs room for 8 and reports 7.
    if (fake.computerName.size() + 1 > *size) {
        *size = static_cast<DWORD>(fake.computerName.size() + 1);
        return 0;
    }
    fake.computerName.copy(buffer, fake.computerName.size());
    buffer[fake.computerName.size()] = u'\0';
    *size = static_cast<DWORD>(fake.computerName.size());
    return 1;
}

extern "C" DWORD GetCurrentProcessId() {
    return FakePlatform::get().processId;
}

extern "C" HWND GetConsoleWindow() {
    return FakePlatform::get().consoleWindow;
}

extern "C" BOOL SetForegroundWindow(HWND window) {
    FakePlatform& fake = FakePlatform::get();
    fake.calls.push_back("focus(" + std::to_string(reinterpret_cast<std::uintptr_t>(window)) + ")");
    // Both flags are needed to move the window to the front. Granted without switching returns 1
    // while GetForegroundWindow still answers the old window.
    if (fake.foregroundGranted && fake.foregroundSwitches) {
        fake.foregroundWindow = window;
    }
    return fake.foregroundGranted ? 1 : 0;
}

extern "C" HWND GetForegroundWindow() {
    return FakePlatform::get().foregroundWindow;
}

extern "C" BOOL IsWindowVisible(HWND window) {
    // The null check matters because consoleWindow is null by default and would otherwise match a
    // null argument.
    return window != nullptr && window == FakePlatform::get().consoleWindow &&
                   FakePlatform::get().consoleVisible
               ? 1
               : 0;
}
