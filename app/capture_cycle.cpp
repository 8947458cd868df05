#include "app/capture_cycle.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/capture_memory.h"
#include "app/capture_record.h"
#include "app/stop_guard.h"
#include "output/bitmap_image.h"
#include "output/native_file.h"
#include "output/output_file.h"
#include "output/owned_array.h"
#include "output/raw_dump.h"
#include "ridgescan/platform_api.h"
#include "sample/capture_path.h"
#include "sample/sample_format.h"
#include "sample/sample_view.h"

namespace {

// The status's 32-bit pattern in lowercase hex; a failure always has eight digits.
void printHex(HRESULT status) {
    std::cout << std::hex << static_cast<std::uint32_t>(status) << std::dec;
}

// The biometric framework gives the system pool's sensor to the session whose window has the
// focus; a console program is to bring its console window to the front for that, and again
// before each capture, as the user may have clicked elsewhere since. A program started without a
// console has no window to bring. Windows refuses the front to a program the user is not working
// with (it flashes the taskbar button instead), and a pseudo-console's window (Windows
// Terminal's) is never shown at all: the capture would then wait, silently, for a focus it does
// not get, so the user is told what to do.
void askForTheFocus() {
    const HWND console = GetConsoleWindow();
    if (console == nullptr) {
        return;
    }
    // Nonzero when the window was brought to the front: the foreground, which belongs to the
    // console host, may not have switched yet when asked right after.
    const BOOL brought = SetForegroundWindow(console);
    const bool shown = IsWindowVisible(console) != 0;
    // A pseudo-console's hidden window says nothing by that answer: whether it has the focus is
    // asked of the foreground itself.
    if (shown ? brought != 0 : GetForegroundWindow() == console) {
        return;
    }
    if (shown) {
        std::cerr << "ridgescan: another window has the focus, and Windows gives the sensor only "
                     "to the window that has it: click this window, then touch the sensor.\n";
    } else {
        std::cerr << "ridgescan: this terminal (Windows Terminal) cannot take the focus for "
                     "ridgescan, and Windows gives the sensor only to the window that has it: "
                     "type start cmd to open a classic console window, and run ridgescan there.\n";
    }
}

}  // namespace

SavedCapture saveCapture(const SampleView& view, WINBIO_BIR*& sample, WINBIO_UNIT_ID unit,
                         const SampleFormat& format) {
    // Every capture's buffers come from memory that lives as long as the program, so that a long
    // run does not fault in fresh pages for each capture.
    BitmapImage bitmap(captureMemory());
    // Sized without being written, then filled by one plain copy, so that each byte is written
    // once and in bulk.
    OwnedArray<std::uint8_t> rawCopy(captureMemory());
    rawCopy.resizeForOverwrite(view.pixelCount());
    std::copy_n(view.pixels, rawCopy.size(), rawCopy.data());
    const std::span<const std::uint8_t> rawPixels(rawCopy.data(), rawCopy.size());
    SYSTEMTIME time{};
    const std::string path = makeCapturePath(&time);
    bitmap.fromGrayPixels(rawPixels, view.width, view.height);
    SavedCapture saved;
    const SavedFile bitmapFile = bitmap.writeToFile(path);
    saved.bitmap = bitmapFile.name;
    saved.bitmapSaved = bitmapFile.saved;
    saved.dumpSaved = writeRawDump(rawPixels);
    WinBioFree(sample);
    sample = nullptr;
    // The record comes last, once what it tells of is on the disk: a stop can leave a bitmap
    // without its record, never a record without its bitmap. Its name is its bitmap's own.
    if (saved.bitmapSaved) {
        saved.record = recordPathOf(saved.bitmap);
        const std::string text =
            captureRecord({saved.bitmap, time, format, saved.dumpSaved, unit}, currentRun());
        OutputFile record(saved.record, OutputFile::Existing::Refuse, OutputFile::Report::Caller);
        record.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        record.close();
        saved.recordSaved = record.saved();
        saved.recordFailure = record.failure();
    }
    return saved;
}

HRESULT captureOnce() {
    WINBIO_SESSION_HANDLE session = 0;
    WINBIO_UNIT_ID unitId = 0;
    WINBIO_BIR* sample = nullptr;
    SIZE_T sampleSize = 0;
    WINBIO_REJECT_DETAIL rejectDetail = 0;

    HRESULT status = WinBioOpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_RAW,
                                       nullptr, 0, winbioDbDefault(), &session);
    if (status < 0) {
        std::cout << "WinBioOpenSession failed. hr = 0x";
        printHex(status);
        std::cout << "\n";
    } else {
        // Out before the wait for a finger, whatever standard output is: the prompt is for the
        // user, and a stop while waiting loses no line printed before it.
        std::cout << "Calling WinBioCaptureSample - Swipe sensor...\n" << std::flush;
        askForTheFocus();
        status = WinBioCaptureSample(session, WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW,
                                     &unitId, &sample, &sampleSize, &rejectDetail);
        if (status < 0) {
            if (static_cast<std::uint32_t>(status) == WINBIO_E_BAD_CAPTURE) {
                std::cout << "Bad capture; reason: " << rejectDetail << "\n";
            } else {
                std::cout << "WinBioCaptureSample failed.hr = 0x";
                printHex(status);
                std::cout << "\n";
            }
        } else {
            // A stop from here on waits until the capture's lines and files are all out.
            const CaptureUnderway underway;
            std::cout << "Swipe processed - Unit ID: " << unitId << "\n";
            std::cout << "Captured " << sampleSize << " bytes.\n";
            // A sample whose image would run past its standard data block, or past the size
            // reported, is treated like a null one: nothing of it is read or saved.
            const StandardBlock block = readStandardBlock(sample, sampleSize);
            const auto view = readSampleView(block);
            const auto format = readSampleFormat(block);
            if (view) {
                std::cout << "Image resolution: " << view->width << " x " << view->height << "\n";
            }
            // Every line of the capture is out before its files are written.
            std::cout << std::flush;
            // What became of the capture, with what its sample declares (its density above all,
            // which a data set is sorted and scored by), once its files are on the disk.
            if (view && format) {
                const SavedCapture saved = saveCapture(*view, sample, unitId, *format);
                const std::string recordLine = unsavedRecordLine(saved);
                if (!recordLine.empty()) {
                    std::cerr << recordLine << "\n";
                }
                std::cerr << savedCaptureLine(unitId, *format, saved) << "\n";
            } else {
                std::cerr << unsavedCaptureLine(unitId, sample, sampleSize, block, format) << "\n";
            }
        }
        if (sample != nullptr) {
            WinBioFree(sample);
            sample = nullptr;
        }
    }
    if (session != 0) {
        WinBioCloseSession(session);
    }
    return status;
}

void tidyOutputFolders() {
    // Puts the entry of a "data" just made on the disk. Its result has no line of its own to be
    // reported on: a disk that fails it fails the first save's syncs too, and that is reported.
    native_file::syncFolder(".");
    // The dump of a replace that was cut short between its two steps, before the temporary files
    // go: its own name back, or gone where a whole dump has the name.
    native_file::settleAside(kRawDumpPath);
    removeStaleTemporaries(".", temporaryDigits(std::string_view(kRawDumpPath).size()),
                           isRawDumpName);
    // Every capture's name is long enough for the most digits, and so is every record's.
    removeStaleTemporaries("data", temporaryDigits(kShortestCaptureFileName.size()),
                           isCaptureFileName);
    removeStaleTemporaries(kRecordFolder, temporaryDigits(kShortestRecordFileName.size()),
                           isRecordFileName);
    // The lock files of holds a stop cut short, once nothing they guarded is left.
    native_file::removeStaleLock(".");
    native_file::removeStaleLock("data");
    native_file::removeStaleLock(kRecordFolder);
}

void runCaptureLoop() {
    while (captureOnce() >= 0) {
    }
}
