#pragma once

#include "winbio/sensor.h"

namespace winbio_standin {

// Whether this build reaches sensors through libfprint.
bool fprintSupported();

// The first libfprint device that can capture images, opened once for the life of the process.
// Without one, session opens fail with 0x8007048F (no such device) or E_FAIL (it would not
// open).
SensorChoice makeFprintSensor();

}  // namespace winbio_standin
