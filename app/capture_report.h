// What a capture came to, as one line on standard error: the program's own words, apart from the
// calls that make a capture, so that any sample's line can be made and checked on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "ridgescan/platform_api.h"
#include "sample/sample_format.h"
#include "sample/sample_view.h"

// What became of a capture's files: the bitmap's name as it was saved (a numbered one where the
// time's name was taken) or as it failed, whether each file was saved, and of a saved bitmap, its
// record's name and why it failed, where it did.
struct SavedCapture {
    std::string bitmap;
    bool bitmapSaved = false;
    bool dumpSaved = false;
    std::string record;
    bool recordSaved = false;
    std::string recordFailure;
};

// The line each capture ends with on standard error, once its files are on the disk, without its
// line end: the bitmap it was saved as, from which unit, its size and what its sample declares,
// so that a log ties every file to its reader and its density; where a file was not saved, which
// one.
std::string savedCaptureLine(WINBIO_UNIT_ID unit, const SampleFormat& format,
                             const SavedCapture& saved);

// The line said before the capture's own where its bitmap was saved but not its record, without
// its line end; empty where there is nothing to say.
std::string unsavedRecordLine(const SavedCapture& saved);

// The line of a capture that saved nothing, and why: no sample, no standard data block (`block`
// says why), or an image that is not all inside the block (`format` says what it declares).
std::string unsavedCaptureLine(WINBIO_UNIT_ID unit, const WINBIO_BIR* sample,
                               std::size_t sampleSize, const StandardBlock& block,
                               const std::optional<SampleFormat>& format);
