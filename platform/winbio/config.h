// How the stand-in service is set up: from its settings, as a system service reads its
// configuration. The program itself reads none of them.
#pragma once

#include "winbio/sensor.h"
#include "winbio/service.h"

namespace winbio_standin {

// The sensor that the settings RIDGESCAN_SENSOR, RIDGESCAN_SIM, RIDGESCAN_SIM_DELAY_MS and
// RIDGESCAN_READER choose (null pointers and empty texts mean unset).
SensorChoice makeSensor(const char* sensorName, const char* script, const char* delayMs,
                        const char* reader = nullptr);

// The service behind the four operations, set up from the environment at its first use.
BiometricService& service();

}  // namespace winbio_standin
