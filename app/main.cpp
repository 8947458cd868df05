#include "app/capture_cycle.h"
#include "app/capture_record.h"
#include "app/pool_units.h"
#include "app/stop_guard.h"
#include "ridgescan/platform_api.h"

int main() {
    // An existing directory, or one that cannot be made, is no reason to stop: a bitmap or a
    // record that cannot be opened later says so itself.
    CreateDirectoryA("data", nullptr);
    CreateDirectoryA("records", nullptr);
    tidyOutputFolders();
    // Which sensor took each capture: said once, before the first prompt, and kept for every
    // capture's record with the run's own facts.
    beginRun(startingRun(describePoolUnits()));
    prepareStopsForSaves();
    runCaptureLoop();
    return 0;
}
