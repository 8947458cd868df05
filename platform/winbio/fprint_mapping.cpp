#include "winbio/fprint_mapping.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ridgescan/platform_api.h"
#include "winbio/sample_record.h"
#include "winbio/sensor.h"

namespace winbio_standin {

WINBIO_REJECT_DETAIL rejectDetailForRetry(int retryCode) {
    switch (retryCode) {
        case kFpRetryTooShort:
            return 9;  // WINBIO_FP_TOO_SHORT
        case kFpRetryCenterFinger:
            return 8;  // WINBIO_FP_TOO_SKEWED: placed off the sensor's axis
        case kFpRetryRemoveFinger:
        case kFpRetryGeneral:  // poor scan quality
        default:
            return 7;  // WINBIO_FP_POOR_QUALITY
    }
}

HRESULT statusForDeviceError(int errorCode) {
    return errorCode == kFpErrorRemoved ? kDeviceGone : kFail;
}

DeclaredFormat formatForDensity(double pixelsPerMm) {
    DeclaredFormat format;
    format.scaleUnits = kUnitsPerInch;
    double perInch = pixelsPerMm * 25.4;
    if (!(perInch >= 0.5) || !std::isfinite(perInch)) {
        perInch = 0;  // none reported, or less than the header can tell
    }
    const auto density = static_cast<std::uint16_t>(std::lround(std::min(perInch, 65535.0)));
    format.horizontalDensity = density;
    format.verticalDensity = density;
    return format;
}

OpenRefusal refusalOfUsbError(bool usbError, int code, std::string_view message) {
    if (!usbError) {
        return OpenRefusal::Other;
    }
    if (code == kGUsbErrorPermissionDenied) {
        return OpenRefusal::NoAccess;
    }
    return code == kGUsbErrorBusy || message.ends_with("[-6]") ? OpenRefusal::Busy
                                                               : OpenRefusal::Other;
}

HRESULT statusForRefusals(bool anyNoAccess, bool anyBusy) {
    if (anyNoAccess) {
        return kAccessDenied;
    }
    return anyBusy ? kDeviceBusy : kFail;
}

std::optional<std::string> usbPortPath(std::string_view platformId) {
    constexpr std::string_view kPrefix = "usb:";
    if (!platformId.starts_with(kPrefix)) {
        return std::nullopt;
    }
    std::vector<unsigned> fields;
    for (std::string_view rest = platformId.substr(kPrefix.size());;) {
        const auto colon = rest.find(':');
        const std::string_view field = rest.substr(0, colon);
        unsigned value = 0;
        const auto [end, ec] =
            std::from_chars(field.data(), field.data() + field.size(), value, 16);
        if (field.empty() || ec != std::errc{} || end != field.data() + field.size()) {
            return std::nullopt;
        }
        fields.push_back(value);
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    // The bus, the root hub's 00, then a port at least: a root hub itself is no reader.
    if (fields.size() < 3 || fields[1] != 0) {
        return std::nullopt;
    }
    std::string path = std::to_string(fields[0]);
    for (std::size_t i = 2; i < fields.size(); ++i) {
        path.append(i > 2 ? "." : "-").append(std::to_string(fields[i]));
    }
    return path;
}

std::string usbInstanceId(std::uint16_t vendor, std::uint16_t product,
                          const std::optional<std::string>& serial, const std::string& portPath) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "USB\\VID_%04X&PID_%04X\\", vendor, product);
    // Windows takes a serial number for the instance only where no character of it is below
    // 0x20 or above 0x7f, or a comma; elsewhere it derives one from the port.
    const bool usable = serial && !serial->empty() &&
                        std::all_of(serial->begin(), serial->end(),
                                    [](char c) { return c >= 0x20 && c < 0x7f && c != ','; });
    return ids + (usable ? *serial : portPath);
}

}  // namespace winbio_standin
