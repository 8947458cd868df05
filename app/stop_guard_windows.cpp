// Stops on Windows are the console's control events, which the system hands to a handler on a
// thread of its own: the handler waits for the capture being handled, then passes the event on
// to the default handler, which ends the process (Ctrl+C with 0xC000013A). It never lets go of
// the capture's lock, so that no capture starts after it.
#include "app/stop_guard.h"
#include "ridgescan/platform_api.h"  // <windows.h>

namespace {

CRITICAL_SECTION underway;

BOOL WINAPI onStop(DWORD /*event*/) {
    EnterCriticalSection(&underway);
    return FALSE;
}

}  // namespace

void prepareStopsForSaves() {
    InitializeCriticalSection(&underway);
    SetConsoleCtrlHandler(onStop, TRUE);
}

CaptureUnderway::CaptureUnderway() {
    EnterCriticalSection(&underway);
}

CaptureUnderway::~CaptureUnderway() {
    LeaveCriticalSection(&underway);
}
