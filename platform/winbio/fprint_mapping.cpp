#include "winbio/fprint_mapping.h"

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

}  // namespace winbio_standin
