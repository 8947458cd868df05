#include "winbio/fprint_mapping.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "ridgescan/platform_api.h"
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

std::string densityText(double pixelsPerMm) {
    if (!(pixelsPerMm > 0) || !std::isfinite(pixelsPerMm)) {
        return "no pixel density reported by the reader";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f pixels per mm (%.0f ppi)", pixelsPerMm,
                  std::round(pixelsPerMm * 25.4));
    return text;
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
