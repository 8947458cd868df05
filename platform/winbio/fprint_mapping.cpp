#include "fprint_sensor.h"

namespace winbio_standin {

// Codes as libfprint numbers them; kept here so that the table is tested without libfprint.
WINBIO_REJECT_DETAIL rejectDetailForRetry(int retryCode) {
    switch (retryCode) {
        case 1:        // too short
            return 9;  // WINBIO_FP_TOO_SHORT
        case 2:        // center finger
            return 8;  // WINBIO_FP_TOO_SKEWED: placed off the sensor's axis
        case 3:        // remove finger and try again
        case 0:        // general: poor scan quality
        default:
            return 7;  // WINBIO_FP_POOR_QUALITY
    }
}

HRESULT statusForDeviceError(int errorCode) {
    constexpr int kRemoved = 0x100;
    return errorCode == kRemoved ? kDeviceGone : kFail;
}

}  // namespace winbio_standin
