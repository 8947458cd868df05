#pragma once

#include <vector>

#include "app/capture_record.h"

// Says on standard error, once at the start of a run, which units the pool holds: a line for each
// (its unit id, then what the platform gives of its manufacturer, model, description, serial
// number, firmware version, device instance id and sensor type), so that a log tells which sensor
// took each capture. Only information: where the platform cannot list them, one line says so, and
// the run goes on. The units as listed, for the captures' records: none where the list failed.
std::vector<UnitRecord> describePoolUnits();
