#include "app/pool_units.h"

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "app/capture_record.h"

#include "ridgescan/platform_api.h"

namespace {

void appendHex(std::string& text, std::uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        text += kDigits[(value >> shift) & 0xfu];
    }
}

// One of the platform's strings, read within its array whether it ends there or not, as text
// that cannot break a line or a log: printable ASCII as it is, except `"` and `\`, which are
// escaped with a backslash; every other code unit (controls, line separators, anything not
// ASCII) as \uXXXX.
std::string printableString(const WINBIO_STRING& text) {
    std::string printable;
    for (std::size_t i = 0; i < WINBIO_MAX_STRING_LEN && text[i] != 0; ++i) {
        const auto unit = static_cast<std::uint32_t>(text[i]);
        if (unit == '"' || unit == '\\') {
            printable += '\\';
            printable += static_cast<char>(unit);
        } else if (unit >= 0x20 && unit < 0x7f) {
            printable += static_cast<char>(unit);
        } else {
            printable += "\\u";
            appendHex(printable, unit, 4);
        }
    }
    return printable;
}

// `name "value"`, after a comma where the line has a field already; nothing for an empty string.
void appendField(std::string& line, bool& first, const char* name, const WINBIO_STRING& value) {
    const std::string text = printableString(value);
    if (text.empty()) {
        return;
    }
    line += first ? " " : ", ";
    line += name;
    line += " \"" + text + "\"";
    first = false;
}

// The line for one unit, without its line end.
std::string unitLine(const WINBIO_UNIT_SCHEMA& unit) {
    std::string line = "ridgescan: unit " + std::to_string(unit.UnitId) + ":";
    bool first = true;
    appendField(line, first, "manufacturer", unit.Manufacturer);
    appendField(line, first, "model", unit.Model);
    appendField(line, first, "description", unit.Description);
    appendField(line, first, "serial number", unit.SerialNumber);
    const WINBIO_VERSION& firmware = unit.FirmwareVersion;
    if (firmware.MajorVersion != 0 || firmware.MinorVersion != 0) {
        line += first ? " " : ", ";
        line += "firmware " + std::to_string(firmware.MajorVersion) + "." +
                std::to_string(firmware.MinorVersion);
        first = false;
    }
    // What tells two readers of one model apart, and how a finger is put on it.
    appendField(line, first, "device instance id", unit.DeviceInstanceId);
    if (unit.SensorSubType == WINBIO_SENSOR_SUBTYPE_SWIPE ||
        unit.SensorSubType == WINBIO_SENSOR_SUBTYPE_TOUCH) {
        line += first ? " " : ", ";
        line += unit.SensorSubType == WINBIO_SENSOR_SUBTYPE_SWIPE ? "sensor type swipe"
                                                                  : "sensor type touch";
        first = false;
    }
    if (first) {
        line += " its driver names nothing of it";
    }
    return line;
}

UnitRecord recordOf(const WINBIO_UNIT_SCHEMA& unit) {
    UnitRecord record;
    record.id = unit.UnitId;
    record.sensorSubType = unit.SensorSubType;
    record.deviceInstanceId = utf8Of(unit.DeviceInstanceId, WINBIO_MAX_STRING_LEN);
    record.manufacturer = utf8Of(unit.Manufacturer, WINBIO_MAX_STRING_LEN);
    record.model = utf8Of(unit.Model, WINBIO_MAX_STRING_LEN);
    record.description = utf8Of(unit.Description, WINBIO_MAX_STRING_LEN);
    record.serialNumber = utf8Of(unit.SerialNumber, WINBIO_MAX_STRING_LEN);
    record.firmwareMajor = unit.FirmwareVersion.MajorVersion;
    record.firmwareMinor = unit.FirmwareVersion.MinorVersion;
    return record;
}

}  // namespace

std::vector<UnitRecord> describePoolUnits() {
    std::vector<UnitRecord> listed;
    WINBIO_UNIT_SCHEMA* units = nullptr;
    SIZE_T count = 0;
    const HRESULT status = WinBioEnumBiometricUnits(WINBIO_TYPE_FINGERPRINT, &units, &count);
    if (status < 0) {
        std::cerr << "ridgescan: the units cannot be listed: WinBioEnumBiometricUnits failed. "
                     "hr = 0x"
                  << std::hex << static_cast<std::uint32_t>(status) << std::dec
                  << "; the captures go on\n";
    } else if (units == nullptr || count == 0) {
        std::cerr << "ridgescan: WinBioEnumBiometricUnits lists no unit\n";
    } else {
        for (SIZE_T i = 0; i < count; ++i) {
            std::cerr << unitLine(units[i]) << "\n";
            listed.push_back(recordOf(units[i]));
        }
    }
    // The platform's array, whatever its answer: it is handed back once.
    if (units != nullptr) {
        WinBioFree(units);
    }
    return listed;
}
