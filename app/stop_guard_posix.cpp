// Stops on POSIX systems are signals: blocked while a capture is handled, so that one that came
// meanwhile is delivered once they are let through, with its default action and the exit status
// it gives.
#include <signal.h>

#include "app/stop_guard.h"

namespace {

sigset_t before;

sigset_t stops() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void prepareStopsForSaves() {}

CaptureUnderway::CaptureUnderway() {
    const sigset_t set = stops();
    sigprocmask(SIG_BLOCK, &set, &before);
}

CaptureUnderway::~CaptureUnderway() {
    sigprocmask(SIG_SETMASK, &before, nullptr);
}
