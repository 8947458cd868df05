// Stops that come while a capture is being handled wait for it: its lines, its bitmap, its dump,
// its record and its line on standard error are all out before the run ends, as the stop ends it
// (the exit status is the stop's: a shell's loop acts on it as ever). A stop at any other moment,
// while waiting for a finger above all, ends the program at once, as it always did; so do a kill
// (SIGKILL, SIGQUIT) and a power cut, at any moment. One implementation per platform, chosen by
// the build: stop_guard_posix.cpp or stop_guard_windows.cpp.
#pragma once

// Made ready once, before the first capture.
void prepareStopsForSaves();

// While one lives, stops wait: Ctrl+C, SIGINT, SIGTERM and SIGHUP on Linux; Ctrl+C, Ctrl+Break
// and a closed console window on Windows (whose system gives a closed window's program a few
// seconds, no more). One at a time, on the program's one thread.
class CaptureUnderway {
  public:
    CaptureUnderway();
    ~CaptureUnderway();
    CaptureUnderway(const CaptureUnderway&) = delete;
    CaptureUnderway& operator=(const CaptureUnderway&) = delete;
};
