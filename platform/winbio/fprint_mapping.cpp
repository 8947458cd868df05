#include "winbio/fprint_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace winbio_standin
