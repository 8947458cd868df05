// Builds without libfprint: only the simulated sensor is served.
#include "winbio/fprint_sensor.h"

#include <string>

#include "winbio/config.h"
#include "winbio/sensor.h"

namespace winbio_standin {

bool fprintSupported() {
    return false;
}

SensorChoice makeFprintSensor(const ReaderChoice& /*wanted*/, const std::string& /*setting*/) {
    return {};
}

}  // namespace winbio_standin
