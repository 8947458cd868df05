// What libfprint reports, as the platform would report it. Kept apart from the libfprint sensor
// so that the table builds and is tested where libfprint is absent; the sensor checks these
// numbers against libfprint's own names where it is built in.
#pragma once

#include "ridgescan/platform_api.h"

namespace winbio_standin {

// libfprint's FpDeviceRetry codes.
inline constexpr int kFpRetryGeneral = 0;
inline constexpr int kFpRetryTooShort = 1;
inline constexpr int kFpRetryCenterFinger = 2;
inline constexpr int kFpRetryRemoveFinger = 3;
// libfprint's FpDeviceError codes that are told apart.
inline constexpr int kFpErrorGeneral = 0;
inline constexpr int kFpErrorRemoved = 0x100;

// Reject detail for a libfprint retry code.
WINBIO_REJECT_DETAIL rejectDetailForRetry(int retryCode);

// A capture failure status for a libfprint device error code.
HRESULT statusForDeviceError(int errorCode);

}  // namespace winbio_standin
