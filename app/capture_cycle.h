#pragma once

#include "app/capture_report.h"
#include "ridgescan/platform_api.h"
#include "sample/sample_view.h"

// One capture: open a raw session, wait for a swipe, report it, save a usable sample, free the
// sample, close the session. Returns the open status after a failed open, else the capture
// status.
HRESULT captureOnce();

// Copies the view's pixels out of the sample, writes the timestamped bitmap and the raw dump,
// then frees the sample and sets it to null, and writes the bitmap's record (what `format`
// declares, the unit `unit` as the run's units give it). File errors are reported by the writers
// (a record's is only told); what they came to never changes the cycle's status.
SavedCapture saveCapture(const SampleView& view, WINBIO_BIR*& sample, WINBIO_UNIT_ID unit,
                         const SampleFormat& format);

// Puts the output folders' entries on the disk (data/ in its parent) and removes the temporary
// files that a stopped run left in them, unless another running instance is writing them.
void tidyOutputFolders();

// Runs capture cycles until one returns a failure status.
void runCaptureLoop();
