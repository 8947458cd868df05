#include "tests/fs_faults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

fs_faults::Faults active;

int failWith(int error) {
    errno = error;
    return -1;
}

bool isFolder(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether this process has the file at `path` open (any descriptor but a folder's).
bool openHere(const char* path) {
    struct stat named {};
    if (::lstat(path, &named) != 0) {
        return false;
    }
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat open {};
        if (::fstat(fd, &open) == 0 && !S_ISDIR(open.st_mode) && open.st_dev == named.st_dev &&
            open.st_ino == named.st_ino) {
            return true;
        }
    }
    return false;
}

}  // namespace

namespace fs_faults {

Injected::Injected(const Faults& faults) {
    active = faults;
}

Injected::~Injected() {
    active = Faults{};
}

}  // namespace fs_faults

extern "C" {

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if ((flags & RENAME_NOREPLACE) != 0 && active.noReplaceError != 0) {
        return failWith(active.noReplaceError);
    }
    return static_cast<int>(syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}

int rename(const char* from, const char* to) {
    if (active.renameError != 0) {
        return failWith(active.renameError);
    }
    if (active.renameOpenError != 0 && openHere(from)) {
        return failWith(active.renameOpenError);
    }
    if (active.beforeRename != nullptr) {
        active.beforeRename();
    }
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

int link(const char* from, const char* to) {
    if (active.linkError != 0) {
        return failWith(active.linkError);
    }
    const int made = static_cast<int>(syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
    if (made == 0 && active.linkMadeButAnswers != 0) {
        return failWith(active.linkMadeButAnswers);
    }
    return made;
}

int flock(int fd, int operation) {
    if (active.flockError != 0) {
        return failWith(active.flockError);
    }
    return static_cast<int>(syscall(SYS_flock, fd, operation));
}

int fsync(int fd) {
    if (active.folderSyncError != 0 && isFolder(fd)) {
        return failWith(active.folderSyncError);
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

int fdatasync(int fd) {
    if (active.fileSyncError != 0) {
        return failWith(active.fileSyncError);
    }
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

int faccessat(int dir, const char* path, int mode, int flags) {
    if (active.accessGone) {
        return failWith(ENOENT);
    }
    // The kernel's faccessat2 takes the flags. Before Linux 5.8 there is only faccessat, which
    // checks with the real ids: the same as the effective ones in these tests.
    const int result = static_cast<int>(syscall(SYS_faccessat2, dir, path, mode, flags));
    if (result != 0 && errno == ENOSYS) {
        return static_cast<int>(syscall(SYS_faccessat, dir, path, mode));
    }
    return result;
}

}  // extern "C"
