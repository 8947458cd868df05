// Preloaded into a program under test (LD_PRELOAD), to hold it at a moment a test chooses:
//   RIDGESCAN_TEST_WRITE_DELAY_US=N   every write to one of its output files (a name ending in
//                                     ".tmp", ".bmp" or ".bin") first sleeps N microseconds
//   RIDGESCAN_TEST_STOP_AT=KIND:N     at the N-th call of KIND the process stops itself (SIGSTOP)
//                                     before the call is made, so that a test can stop it or cut
//                                     its disk right there. After SIGCONT it stays there for up
//                                     to ten seconds more, so that a stop sent meanwhile takes
//                                     effect at that moment even where it acts through another
//                                     thread (Wine turns SIGINT into a Ctrl+C event), then goes
//                                     on. KIND: "out", a write to an output file; "sync", an fsync
//                                     or fdatasync (of a file or a folder); "log", a flush of its
//                                     standard output (the program flushes each prompt, and the
//                                     lines before each save).
//                                     Also "rename", a plain rename (the stop comes before it),
//                                     "renamed" (after it), "move" and "moved", the same of a
//                                     no-replace rename (renameat2), and "unlink", a removal.
//   RIDGESCAN_TEST_RENAME_OVER=EEXIST a plain rename onto a name that is taken fails with EEXIST,
//                                     as fusefat of Debian 13 answers
//   RIDGESCAN_TEST_TRACE=PATH         each of the calls above is written there as a line, in the
//                                     order the program makes them, with mkdir: "mkdir NAME",
//                                     "write PATH" (an output file's, by its full path), "sync
//                                     PATH" (the file or folder, by its full path), "log",
//                                     "rename FROM TO = 0" (or "= -1 ERRNO"), "move FROM TO = 0"
//                                     (the same), "unlink PATH"
//   RIDGESCAN_TEST_STOP_HOLD_MS=N     how long it stays at that moment after SIGCONT; 10000 when
//                                     unset. 0 for a test that only wanted it held while it looked;
//                                     "end" for one that ends it there (a stop, a power cut): it
//                                     stays until it has ended, however long what ends it takes.
//   RIDGESCAN_TEST_STOP_REPORT=PATH   written once the process goes on after its stop ("KIND:N in
//                                     PID"), so that a test sees the moment came even where
//                                     something else let the process go on before the test saw it
//                                     stopped; a process that is not the program's adds a line
//                                     there when its own count reaches N, and does not stop.
// Only the program's own process counts its calls: the first process the shim is loaded into,
// the one the test started (an exec keeps it), not the processes it starts (Wine starts some
// beside a Windows program, and they inherit the preload and the settings).
// Under Wine the Windows program's calls are made by the Wine process it runs in, so the same
// moments are reached there: a flush of standard output is a write to it there, while glibc's
// stdio writes through a call of its own that no preload sees, and is seen at fflush.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

namespace {

enum class Kind { None, Out, Sync, Log, Rename, Renamed, Move, Moved, Unlink };
constexpr int kKinds = 9;
// Each kind as RIDGESCAN_TEST_STOP_AT and the report name it.
constexpr const char* kKindNames[kKinds] = {"",        "out",  "sync",  "log",   "rename",
                                            "renamed", "move", "moved", "unlink"};

long delayMicros() {
    static const long micros = [] {
        const char* value = std::getenv("RIDGESCAN_TEST_WRITE_DELAY_US");
        return value != nullptr ? std::atol(value) : 0L;
    }();
    return micros;
}

struct StopAt {
    Kind kind = Kind::None;
    long count = 0;
};

const StopAt& stopAt() {
    static const StopAt at = [] {
        StopAt parsed;
        const char* value = std::getenv("RIDGESCAN_TEST_STOP_AT");
        if (value == nullptr) {
            return parsed;
        }
        const char* colon = std::strchr(value, ':');
        if (colon == nullptr) {
            return parsed;
        }
        const std::size_t length = static_cast<std::size_t>(colon - value);
        for (const Kind kind : {Kind::Out, Kind::Sync, Kind::Log, Kind::Rename, Kind::Renamed,
                                Kind::Move, Kind::Moved, Kind::Unlink}) {
            const char* name = kKindNames[static_cast<int>(kind)];
            if (length == std::strlen(name) && std::strncmp(value, name, length) == 0) {
                parsed.kind = kind;
            }
        }
        parsed.count = std::atol(colon + 1);
        return parsed;
    }();
    return at;
}

constexpr const char* kOwner = "RIDGESCAN_TEST_SHIM_OWNER";

// Whether this process is the program's: the first one the shim was loaded into.
bool programsOwnProcess() {
    static const bool own = [] {
        const char* owner = std::getenv(kOwner);
        return owner == nullptr || std::atol(owner) == static_cast<long>(getpid());
    }();
    return own;
}

// Marks this process as the program's for those it starts; an exec keeps the mark and the pid.
__attribute__((constructor)) void markOwner() {
    if (std::getenv(kOwner) == nullptr) {
        char pid[32];
        std::snprintf(pid, sizeof pid, "%ld", static_cast<long>(getpid()));
        setenv(kOwner, pid, 0);
    }
}

// Tells the test, through the report file, that the moment came in this process.
void report(const char* kind, long count, bool own) {
    const char* path = std::getenv("RIDGESCAN_TEST_STOP_REPORT");
    if (path == nullptr) {
        return;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    char line[160];
    const int length = std::snprintf(line, sizeof line,
                                     own ? "%s:%ld in %ld\n" : "%s:%ld in %ld, not the program\n",
                                     kind, count, static_cast<long>(getpid()));
    static_cast<void>(syscall(SYS_write, fd, line, static_cast<std::size_t>(length)));
    syscall(SYS_close, fd);
}

// Writes one line of the trace, in the program's own process only.
void trace(const char* format, const char* a = "", const char* b = "", const char* c = "") {
    static const char* const path = std::getenv("RIDGESCAN_TEST_TRACE");
    if (path == nullptr || !programsOwnProcess()) {
        return;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    char line[3 * 4096 + 64];
    const int length = std::snprintf(line, sizeof line, format, a, b, c);
    if (length > 0) {
        static_cast<void>(syscall(SYS_write, fd, line,
                                  std::min(static_cast<std::size_t>(length), sizeof line - 1)));
    }
    syscall(SYS_close, fd);
}

// The full path of what `fd` is open on, or "?".
const char* pathOf(int fd, char (&path)[4096]) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) {
        return "?";
    }
    path[length] = '\0';
    return path;
}

// Counts a call of `kind`, and stops the process at the one the test asked for.
void reached(Kind kind) {
    static std::atomic<long> calls[kKinds];
    const StopAt& at = stopAt();
    if (at.kind != kind || ++calls[static_cast<int>(kind)] != at.count) {
        return;
    }
    const char* const name = kKindNames[static_cast<int>(kind)];
    const bool own = programsOwnProcess();
    if (!own) {
        report(name, at.count, false);
        return;
    }
    raise(SIGSTOP);
    // Told once going on again, so that a test that did not see the stop (something else let
    // the process go on) still acts while the process holds here.
    report(name, at.count, true);
    const char* hold = std::getenv("RIDGESCAN_TEST_STOP_HOLD_MS");
    if (hold != nullptr && std::strcmp(hold, "end") == 0) {
        for (;;) {
            pause();  // a signal's handler returns here; the one that ends the process does not
        }
    }
    const long ms = hold != nullptr ? std::atol(hold) : 10000L;
    timespec left{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0) {
    }
}

bool isOutputFile(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = readlink(link, target, sizeof target);
    if (length <= 4) {
        return false;
    }
    const char* suffix = target + length - 4;
    return std::memcmp(suffix, ".tmp", 4) == 0 || std::memcmp(suffix, ".bmp", 4) == 0 ||
           std::memcmp(suffix, ".bin", 4) == 0;
}

// The file standard output was when the program started; Wine writes to it through a copy of
// the descriptor.
bool isStandardOutput(int fd) {
    static const struct stat out = [] {
        struct stat st = {};
        fstat(1, &st);
        return st;
    }();
    struct stat st = {};
    return fstat(fd, &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino;
}

void beforeWrite(int fd) {
    if (isOutputFile(fd)) {
        char path[4096];
        trace("write %s\n", pathOf(fd, path));
        reached(Kind::Out);
        const long micros = delayMicros();
        if (micros > 0) {
            const timespec pause{micros / 1000000, (micros % 1000000) * 1000};
            nanosleep(&pause, nullptr);
        }
    } else if (stopAt().kind == Kind::Log && isStandardOutput(fd)) {
        reached(Kind::Log);
    }
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* bytes, size_t count) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    beforeWrite(fd);
    return real(fd, bytes, count);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    beforeWrite(fd);
    return real(fd, bytes, count, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    beforeWrite(fd);
    return real(fd, bytes, count, offset);
}

ssize_t writev(int fd, const iovec* vectors, int count) {
    static const auto real = next<ssize_t (*)(int, const iovec*, int)>("writev");
    beforeWrite(fd);
    return real(fd, vectors, count);
}

int fflush(FILE* stream) {
    static const auto real = next<int (*)(FILE*)>("fflush");
    if (stream == stdout) {
        trace("log\n");
        reached(Kind::Log);
    }
    return real(stream);
}

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    char path[4096];
    trace("sync %s\n", pathOf(fd, path));
    reached(Kind::Sync);
    return real(fd);
}

int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    char path[4096];
    trace("sync %s\n", pathOf(fd, path));
    reached(Kind::Sync);
    return real(fd);
}

int mkdir(const char* path, mode_t mode) {
    static const auto real = next<int (*)(const char*, mode_t)>("mkdir");
    trace("mkdir %s\n", path);
    return real(path, mode);
}

int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    static const bool overRefused = [] {
        const char* value = std::getenv("RIDGESCAN_TEST_RENAME_OVER");
        return value != nullptr && std::strcmp(value, "EEXIST") == 0;
    }();
    reached(Kind::Rename);
    struct stat there = {};
    int result = -1;
    int error = EEXIST;
    if (overRefused && lstat(to, &there) == 0) {
        errno = EEXIST;
    } else {
        result = real(from, to);
        error = errno;
    }
    trace(result == 0 ? "rename %s %s = 0\n" : "rename %s %s = -1 %s\n", from, to,
          result == 0 ? "" : strerrorname_np(error));
    reached(Kind::Renamed);
    errno = error;
    return result;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    static const auto real =
        next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    reached(Kind::Move);
    const int result = real(fromDir, from, toDir, to, flags);
    const int error = errno;
    trace(result == 0 ? "move %s %s = 0\n" : "move %s %s = -1 %s\n", from, to,
          result == 0 ? "" : strerrorname_np(error));
    reached(Kind::Moved);
    errno = error;
    return result;
}

int unlink(const char* path) {
    static const auto real = next<int (*)(const char*)>("unlink");
    trace("unlink %s\n", path);
    reached(Kind::Unlink);
    return real(path);
}

}  // extern "C"
