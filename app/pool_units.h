#pragma once

// Says on standard error, once at the start of a run, which units the pool holds: a line for each
// (its unit id, then what the platform gives of its manufacturer, model, description, serial
// number and firmware version), so that a log tells which sensor took each capture. Only
// information: where the platform cannot list them, one line says so, and the run goes on.
void describePoolUnits();
