// Which drivers the installed libfprint registers, and which of them take images.
#pragma once

#include "udev/sensor_rules.h"

namespace sensor_rules {

// The drivers' types a libfprint context registers: those derived from FpImageDevice are image
// drivers; every other kind of FpDevice matches on the chip.
Drivers registeredDrivers();

}  // namespace sensor_rules
