#pragma once

#include <string>

#include "ridgescan/platform_api.h"

// Says on standard error, once at the start of a run, which units the pool holds: a line for each
// (its unit id, then what the platform gives of its manufacturer, model, description, serial
// number and firmware version), so that a log tells which sensor took each capture. Only
// information: where the platform cannot list them, one line says so, and the run goes on.
void describePoolUnits();

// The line for one unit, without its line end.
std::string unitLine(const WINBIO_UNIT_SCHEMA& unit);

// One of the platform's strings, read within its array whether it ends there or not, as text
// that cannot break a line or a log: printable ASCII as it is, except `"` and `\`, which are
// escaped with a backslash; every other code unit (controls, line separators, anything not
// ASCII) as \uXXXX.
std::string printableString(const WINBIO_STRING& text);
