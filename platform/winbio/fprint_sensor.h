#pragma once

#include "winbio/config.h"
#include "winbio/sensor.h"

namespace winbio_standin {

// Whether this build reaches sensors through libfprint.
bool fprintSupported();

// Every libfprint device that can capture images and opens, or the one `wanted` names (from the
// RIDGESCAN_READER `setting`, for messages), opened once for the life of the process; each
// capture comes from whichever of them a finger touches first. A reader that will not open is
// named on standard error and left out, and so is one that does not finish a cancelled capture.
// Without one, session opens fail with 0x8007048F (none found, or none the setting names),
// 0x80070005 (this user may not open one), 0x80098010 (another program holds one) or E_FAIL (it
// would not open otherwise).
SensorChoice makeFprintSensor(const ReaderChoice& wanted, const std::string& setting);

}  // namespace winbio_standin
