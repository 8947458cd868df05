// The run's own facts, as the platform gives them: apart from the records themselves, so that
// what makes a record links no platform.
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "app/capture_record.h"
#include "ridgescan/platform_api.h"

#ifndef RIDGESCAN_VERSION
#error "the build gives the program's version"
#endif

namespace {

// The computer's name, as the platform gives it; empty where it does not.
std::string computerName() {
    std::vector<WCHAR> name(256);
    auto size = static_cast<DWORD>(name.size());
    if (GetComputerNameW(name.data(), &size) == 0) {
        if (size <= name.size() || size > 32767) {
            return {};
        }
        name.resize(size);  // the room it says it needs
        size = static_cast<DWORD>(name.size());
        if (GetComputerNameW(name.data(), &size) == 0) {
            return {};
        }
    }
    return utf8Of(name.data(), std::min<std::size_t>(size, name.size()));
}

}  // namespace

RunRecord startingRun(std::vector<UnitRecord> units) {
    RunRecord starting;
    SYSTEMTIME now{};
    GetSystemTime(&now);
    starting.started = isoTime(now);
    starting.computer = computerName();
    starting.process = GetCurrentProcessId();
    starting.program = std::string("ridgescan ") + RIDGESCAN_VERSION;
    starting.units = std::move(units);
    return starting;
}
