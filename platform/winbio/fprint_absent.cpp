// Builds without libfprint: only the simulated sensor is served.
#include "winbio/fprint_sensor.h"

namespace winbio_standin {

bool fprintSupported() {
    return false;
}

SensorChoice makeFprintSensor(const char* /*reader*/) {
    return {};
}

}  // namespace winbio_standin
