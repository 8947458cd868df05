#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "ridgescan/platform_api.h"
#include "sample/sample_format.h"
#include "sample/sample_view.h"

// One capture: open a raw session, wait for a swipe, report it, save a usable sample, free the
// sample, close the session. Returns the open status after a failed open, else the capture
// status.
HRESULT captureOnce();

// What became of a capture's two files: the bitmap's name as it was saved (a numbered one where
// the time's name was taken) or as it failed, and whether each file was saved.
struct SavedCapture {
    std::string bitmap;
    bool bitmapSaved = false;
    bool dumpSaved = false;
};

// Copies the view's pixels out of the sample, writes the timestamped bitmap and the raw dump,
// then frees the sample and sets it to null. File errors are reported by the writers; what they
// came to is only told, and never changes the cycle's status.
SavedCapture saveCapture(const SampleView& view, WINBIO_BIR*& sample);

// The line each capture ends with on standard error, once its files are on the disk, without its
// line end: the bitmap it was saved as, from which unit, its size and what its sample declares,
// so that a log ties every file to its reader and its density; where a file was not saved, which
// one.
std::string savedCaptureLine(WINBIO_UNIT_ID unit, const SampleFormat& format,
                             const SavedCapture& saved);

// The line of a capture that saved nothing, and why: no sample, no standard data block (`block`
// says why), or an image that is not all inside the block (`format` says what it declares).
std::string unsavedCaptureLine(WINBIO_UNIT_ID unit, const WINBIO_BIR* sample,
                               std::size_t sampleSize, const StandardBlock& block,
                               const std::optional<SampleFormat>& format);

// Puts the output folders' entries on the disk (data/ in its parent) and removes the temporary
// files that a stopped run left in them, unless another running instance is writing them.
void tidyOutputFolders();

// Runs capture cycles until one returns a failure status.
void runCaptureLoop();
