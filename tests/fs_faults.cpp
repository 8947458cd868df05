/*
 * Takes the place of the C library's rename, link, unlink, lock, close, sync and look-up calls, so
 * that a test decides how each one answers. A call first does its bookkeeping and consults the
 * faults in force, then either sets errno and returns -1 or goes on by a raw system call, which
 * cannot come back into these definitions. Faults and counters are globals shared by all the
 * calls: constructing the injection object sets the faults and zeroes the counters, and its
 * destruction clears only the faults. Files are followed by device and inode, because their names
 * change as they are moved.
 */
#include "tests/fs_faults.h"

#include "output/native_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace {

fs_faults::Faults active;
int holds = 0;
int unheldMoves = 0;
int renames = 0;
int syncsOfFolders = 0;
using FileId = std::pair<dev_t, ino_t>;
// An entry stays after the file has been moved, so moving the same file twice counts two moves.
std::set<FileId> closedUnheld;
std::map<FileId, int> busyAnswers;  // per file: renames after its close answered EBUSY
std::map<FileId, int> busyUnlinks;  // per file: removals answered EBUSY
int newFilesTaken = 0;              // exclusive locks on new files answered EWOULDBLOCK

int failWith(int error) {
    errno = error;
    return -1;
}

bool isFolder(int fd) {
    struct stat st = {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// The path the descriptor was opened under, or "".
std::string pathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    std::string path =
        length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
    // A file removed while open: the name it had.
    constexpr std::string_view kRemoved = " (deleted)";
    if (path.ends_with(kRemoved)) {
        path.resize(path.size() - kRemoved.size());
    }
    return path;
}

// Whether the descriptor is the program's lock file of a folder.
bool isLockFile(int fd) {
    const std::string path = pathOf(fd);
    const std::string name = std::string("/") + native_file::kLockFileName;
    return path.size() > name.size() &&
           path.compare(path.size() - name.size(), name.size(), name) == 0;
}

// Whether this process has the file at `path` open (any descriptor but a folder's).
bool openHere(const char* path) {
    struct stat named = {};
    // This is the lstat defined below, so an injected look-up failure for this name makes the file
    // count as not open.
    if (::lstat(path, &named) != 0) {
        return false;
    }
    // Numbers that are not open fail fstat and are passed over. Comparing device and inode also
    // finds a file that was opened under another name or a hard link.
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat open = {};
        if (::fstat(fd, &open) == 0 && !S_ISDIR(open.st_mode) && open.st_dev == named.st_dev &&
            open.st_ino == named.st_ino) {
            return true;
        }
    }
    return false;
}

std::optional<FileId> idOf(const char* path) {
    struct stat st = {};
    if (::lstat(path, &st) != 0) {
        return std::nullopt;
    }
    return FileId{st.st_dev, st.st_ino};
}

// A move of a file closed while its folder was not held is counted.
void beforeMove(const char* from) {
    // Has to run before the move, while `from` still names the file. The move counts even if it is
    // then made to fail.
    if (active.watchHolds) {
        const auto id = idOf(from);
        if (id && closedUnheld.count(*id) != 0) {
            ++unheldMoves;
        }
    }
}

// Notes a temporary file (its name starts with "~rs", not the lock file) closed while its folder
// is not held.
void beforeClose(int fd) {
    // Must run before the descriptor is closed, since its path and inode are read through it.
    const std::string path = pathOf(fd);
    struct stat st = {};
    if (path.empty() || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || isLockFile(fd)) {
        return;
    }
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || path.compare(slash + 1, 3, "~rs") != 0) {
        return;
    }
    // The folder keeps its slash only at the root: "/~rs1" has its slash at 0 and gives "/", while
    // "/a/~rs1" has it at 2 and gives "/a".
    if (!fs_faults::heldExclusively(path.substr(0, slash == 0 ? 1 : slash).c_str())) {
        closedUnheld.insert({st.st_dev, st.st_ino});
    }
}

}  // namespace

namespace fs_faults {

Injected::Injected(const Faults& faults) {
    active = faults;
    holds = 0;
    unheldMoves = 0;
    renames = 0;
    syncsOfFolders = 0;
    closedUnheld.clear();
    busyAnswers.clear();
    busyUnlinks.clear();
    newFilesTaken = 0;
}

int holdsAsked() {
    return holds;
}

bool heldExclusively(const char* folder) {
    const std::string lock = native_file::lockName(folder);
    // Raw system calls keep this probe out of the hold count and away from the injected lock
    // faults.
    const int fd = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd < 0) {
        return false;
    }
    // A flock belongs to the open file description, so this fresh one conflicts even with a hold
    // of this same process. A shared request is refused only by an exclusive lock, so shared
    // holders do not count as a hold.
    const bool held = syscall(SYS_flock, fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    syscall(SYS_close, fd);  // releases a shared lock taken
    return held;
}

int movesOfUnheldClosedFiles() {
    return unheldMoves;
}

int plainRenames() {
    return renames;
}

int folderSyncs() {
    return syncsOfFolders;
}

// The counters are left as they are, so they can still be read afterwards. Faults of an enclosing
// injection are not restored.
Injected::~Injected() {
    active = Faults{};
}

}  // namespace fs_faults

extern "C" {

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    beforeMove(from);
    if ((flags & RENAME_NOREPLACE) != 0 && active.noReplaceError != 0) {
        return failWith(active.noReplaceError);
    }
    return static_cast<int>(syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}

int rename(const char* from, const char* to) {
    beforeMove(from);
    if (active.beforeRename != nullptr) {
        active.beforeRename(from, to);
    }
    // Counted before any fault answers, so failed renames take a number too. A mask of 5 has bits
    // 0 and 2 set and fails the first and third; from the 33rd on the mask is not consulted, as
    // the shift would exceed its width.
    const int number = ++renames;
    if (number <= 32 && (active.failPlainRenames & (1u << (number - 1))) != 0) {
        return failWith(EIO);
    }
    if (active.renameError != 0) {
        return failWith(active.renameError);
    }
    struct stat there = {};
    if (active.renameOverError != 0 && ::lstat(to, &there) == 0) {
        return failWith(active.renameOverError);
    }
    const bool open = openHere(from);
    if (active.renameOpenError != 0 && open) {
        return failWith(active.renameOpenError);
    }
    if (active.renameClosedBusy != 0 && !open) {
        const auto id = idOf(from);
        // The count starts at zero for each file and rises per attempt: with a limit of 2, the
        // attempts seeing 0 and 1 get EBUSY and the third goes through. Attempts while the file is
        // open here do not use it up.
        if (id && busyAnswers[*id]++ < active.renameClosedBusy) {
            return failWith(EBUSY);
        }
    }
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

int unlink(const char* path) {
    if (active.unlinkOpenError != 0 && openHere(path)) {
        return failWith(active.unlinkOpenError);
    }
    if (active.unlinkBusy != 0 && !openHere(path)) {
        const auto id = idOf(path);
        if (id && busyUnlinks[*id]++ < active.unlinkBusy) {
            return failWith(EBUSY);
        }
    }
    return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

int link(const char* from, const char* to) {
    beforeMove(from);
    if (active.linkError != 0) {
        return failWith(active.linkError);
    }
    const int made = static_cast<int>(syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
    // The new name exists although the caller is told of a failure, so only a look at the file
    // system can tell the two apart.
    if (made == 0 && active.linkMadeButAnswers != 0) {
        return failWith(active.linkMadeButAnswers);
    }
    return made;
}

int flock(int fd, int operation) {
    // Shared locks and unlocks are not holds. The bit test also accepts LOCK_EX combined with
    // LOCK_NB.
    const bool hold = (operation & LOCK_EX) != 0 && isLockFile(fd);
    if (hold && active.beforeHold != nullptr) {
        active.beforeHold(pathOf(fd).c_str());
    }
    if (active.flockError != 0) {
        return failWith(active.flockError);
    }
    holds += hold ? 1 : 0;
    struct stat st = {};
    // The limit is one budget for all files together: with 2, the first two exclusive requests on
    // regular files are refused, whichever files they are.
    if ((operation & LOCK_EX) != 0 && newFilesTaken < active.cleanerTakesNewFiles &&
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        ++newFilesTaken;
        return failWith(EWOULDBLOCK);
    }
    return static_cast<int>(syscall(SYS_flock, fd, operation));
}

int close(int fd) {
    if (active.watchHolds) {
        beforeClose(fd);
    }
    return static_cast<int>(syscall(SYS_close, fd));
}

int fsync(int fd) {
    const bool folder = isFolder(fd);
    // Counted before the fault is applied, so a folder sync that is made to fail counts as well.
    syncsOfFolders += folder ? 1 : 0;
    if (active.folderSyncError != 0 && folder) {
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

int lstat(const char* path, struct stat* st) {
    // The name must match character for character; another spelling of the same path goes to the
    // kernel. With a threshold of 1, look-ups succeed until the first plain rename has been asked
    // for, even if that rename failed.
    if (active.lstatPath != nullptr && std::strcmp(path, active.lstatPath) == 0 &&
        renames >= active.lstatAfterRenames) {
        return failWith(active.lstatError);
    }
    return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW));
}

int faccessat(int dir, const char* path, int mode, int flags) {
    if (active.accessGone) {
        return failWith(ENOENT);
    }
    // The kernel's faccessat2 takes the flags. Before Linux 5.8 there is only faccessat, which
    // checks with the real ids: the same as the effective ones in these tests.
    const int result = static_cast<int>(syscall(SYS_faccessat2, dir, path, mode, flags));
    // Only a missing system call leads to the fallback; any other error is the real answer and is
    // returned. The older call has no flags argument, so they are dropped.
    if (result != 0 && errno == ENOSYS) {
        return static_cast<int>(syscall(SYS_faccessat, dir, path, mode));
    }
    return result;
}

}  // extern "C"
