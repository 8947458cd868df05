#pragma once

#include "winbio/sensor.h"

namespace winbio_standin {

// Whether this build reaches sensors through libfprint.
bool fprintSupported();

// Every libfprint device that can capture images and opens, or the one `reader` names
// (RIDGESCAN_READER: a driver's name or a USB vendor:product), opened once for the life of the
// process; each capture comes from whichever of them a finger touches first. A reader that will
// not open is named on standard error and left out. Without one, session opens fail with
// 0x8007048F (none found, or none the setting names), 0x80070005 (this user may not open one),
// 0x80098010 (another program holds one) or E_FAIL (it would not open otherwise).
SensorChoice makeFprintSensor(const char* reader);

}  // namespace winbio_standin
