#include "app/capture_cycle.h"
#include "app/pool_units.h"
#include "ridgescan/platform_api.h"

int main() {
    // An existing directory, or one that cannot be made, is no reason to stop: a bitmap that
    // cannot be opened later says so itself.
    CreateDirectoryA("data", nullptr);
    tidyOutputFolders();
    // Which sensor took each capture: said once, before the first prompt.
    describePoolUnits();
    runCaptureLoop();
    return 0;
}
