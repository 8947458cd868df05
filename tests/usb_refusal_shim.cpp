// Preloaded into the program under test (LD_PRELOAD, ahead of umockdev's own preload), to refuse
// one USB reader as a system does:
//   RIDGESCAN_TEST_USB_NODE=/dev/bus/usb/BBB/DDD   the reader's device node
//   RIDGESCAN_TEST_USB_REFUSE=open                  opening the node is refused with EACCES, as for
//                                                   a user without the udev rule (root passes
//                                                   permission bits, so they cannot show it)
//   RIDGESCAN_TEST_USB_REFUSE=claim                 claiming its interface is refused with EBUSY,
//                                                   as while fprintd holds the reader
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace {

bool refusing(const char* how) {
    const char* set = std::getenv("RIDGESCAN_TEST_USB_REFUSE");
    return set != nullptr && std::strcmp(set, how) == 0;
}

bool isTheNode(const char* path) {
    const char* node = std::getenv("RIDGESCAN_TEST_USB_NODE");
    return node != nullptr && path != nullptr && std::strcmp(path, node) == 0;
}

// Descriptors of the node, whose interface claims are refused.
std::mutex heldLock;
std::set<int>& held() {
    static std::set<int> fds;
    return fds;
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

mode_t modeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// Opens through the next `open` in line, or refuses; notes a descriptor of the node.
template <class Open>
int opened(const char* path, Open open) {
    if (isTheNode(path) && refusing("open")) {
        errno = EACCES;
        return -1;
    }
    const int fd = open();
    if (fd >= 0 && isTheNode(path) && refusing("claim")) {
        const std::lock_guard<std::mutex> lock(heldLock);
        held().insert(fd);
    }
    return fd;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return opened(path, [&] { return real(path, flags, mode); });
}

int open64(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return opened(path, [&] { return real(path, flags, mode); });
}

int openat(int dir, const char* path, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return opened(path, [&] { return real(dir, path, flags, mode); });
}

int openat64(int dir, const char* path, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return opened(path, [&] { return real(dir, path, flags, mode); });
}

// What a fortified build (libusb's, in Debian) calls where open's flags are not constant.
int __open_2(const char* path, int flags) {  // NOLINT(bugprone-reserved-identifier)
    static const auto real = next<int (*)(const char*, int)>("__open_2");
    return opened(path, [&] { return real(path, flags); });
}

int __open64_2(const char* path, int flags) {  // NOLINT(bugprone-reserved-identifier)
    static const auto real = next<int (*)(const char*, int)>("__open64_2");
    return opened(path, [&] { return real(path, flags); });
}

int ioctl(int fd, unsigned long request, ...) {
    static const auto real = next<int (*)(int, unsigned long, ...)>("ioctl");
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (request == USBDEVFS_CLAIMINTERFACE) {
        const std::lock_guard<std::mutex> lock(heldLock);
        if (held().count(fd) != 0) {
            errno = EBUSY;
            return -1;
        }
    }
    return real(fd, request, argument);
}

int close(int fd) {
    static const auto real = next<int (*)(int)>("close");
    {
        const std::lock_guard<std::mutex> lock(heldLock);
        held().erase(fd);
    }
    return real(fd);
}

}  // extern "C"
