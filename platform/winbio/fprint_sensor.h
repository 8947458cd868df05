#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "service.h"

namespace winbio_standin {

// Reject detail for a libfprint retry code (FpDeviceRetry).
WINBIO_REJECT_DETAIL rejectDetailForRetry(int retryCode);

// A capture failure status for a libfprint device error code (FpDeviceError).
HRESULT statusForDeviceError(int errorCode);

// Whether this build reaches sensors through libfprint.
bool fprintSupported();

// The first libfprint device that can capture images, opened once for the life of the process.
// Without one, session opens fail with 0x8007048F (no such device) or E_FAIL (it would not
// open).
SensorChoice makeFprintSensor();

}  // namespace winbio_standin
