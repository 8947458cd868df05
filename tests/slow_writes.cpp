// Preloaded into a program under test (LD_PRELOAD): every write to one of its output files (a name
// ending in ".tmp", ".bmp" or ".bin") first sleeps RIDGESCAN_TEST_WRITE_DELAY_US microseconds, so
// that a stop from outside often lands while a file is being saved. Other writes, the log's
// among them, pass straight through.
#include <dlfcn.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

long delayMicros() {
    static const long micros = [] {
        const char* value = std::getenv("RIDGESCAN_TEST_WRITE_DELAY_US");
        return value != nullptr ? std::atol(value) : 0L;
    }();
    return micros;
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

void slowDown(int fd) {
    const long micros = delayMicros();
    if (micros > 0 && isOutputFile(fd)) {
        const timespec pause{micros / 1000000, (micros % 1000000) * 1000};
        nanosleep(&pause, nullptr);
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
    slowDown(fd);
    return real(fd, bytes, count);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    slowDown(fd);
    return real(fd, bytes, count, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    slowDown(fd);
    return real(fd, bytes, count, offset);
}

ssize_t writev(int fd, const iovec* vectors, int count) {
    static const auto real = next<ssize_t (*)(int, const iovec*, int)>("writev");
    slowDown(fd);
    return real(fd, vectors, count);
}

}  // extern "C"
