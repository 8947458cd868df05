#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "winbio/sensor.h"
#include "winbio/sim_script.h"

namespace winbio_standin {

// The simulated sensor: one script step per session, then the sensor is gone.
class SimSensor : public Sensor {
  public:
    SimSensor(std::vector<SimScriptEntry> script, unsigned delayMs)
        : script_(std::move(script)), delayMs_(delayMs) {}
    std::vector<UnitDescription> units() override;
    HRESULT openSession(WINBIO_SESSION_HANDLE session) override;
    CaptureOutcome capture(WINBIO_SESSION_HANDLE session) override;
    void closeSession(WINBIO_SESSION_HANDLE session) override;

  private:
    SimScript script_;
    unsigned delayMs_;
    std::uint64_t swipes_ = 0;
    std::map<WINBIO_SESSION_HANDLE, std::optional<SimStep>> sessions_;
};

}  // namespace winbio_standin
