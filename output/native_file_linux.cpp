// The output files' side of Linux: renameat2, flock and fdatasync are Linux's (flock and the
// rest are found on the BSDs too, renameat2 is not). Every decision on an errno is made in one
// of the small functions at the top, with its reason.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "output/native_file.h"
#include "output/output_file.h"

namespace native_file {
namespace {

// --- What an errno means here -------------------------------------------------------------

// The one answer that ends the no-replace move at once: something is at the name. Any other
// refusal of one way (EINVAL, EPERM, EIO, EACCES, ENOSYS...: a FUSE file system that lacks an
// operation answers whatever its author chose) hands over to the next way.
bool nameTaken(int error) {
    return error == EEXIST;
}

// The one answer of a look-up that says a name is free. Any other (EIO, EACCES...) leaves it
// unknown, and a name that may be taken is never renamed over: that could replace a capture.
bool nameFree(int error) {
    return error == ENOENT;
}

// What a rename onto a file answers where the file system will not rename over one: EEXIST
// (fusefat of Debian 13), or whatever its authors chose (EPERM, EACCES, EOPNOTSUPP, ENOSYS,
// EBUSY...). The replace then takes two steps, which cost nothing where they cannot help either,
// as they roll back. Only what no second way mends ends it at once: a read-only file system, a
// full disk or quota, the disk's own error, a file that is gone, a name too long.
bool twoStepsMayMend(int error) {
    return error != EROFS && error != ENOSPC && error != EDQUOT && error != EIO &&
           error != ENOENT && error != ENAMETOOLONG && error != EXDEV;
}

// A file system that cannot sync a folder: CIFS and some FUSE file systems answer EINVAL or
// EOPNOTSUPP (which is ENOTSUP on Linux). The file's own bytes were synced; there is nothing
// more to do for its name there, so this is no failure. EIO and the rest are the disk's own
// errors, and are failures.
bool folderSyncUnsupported(int error) {
    return error == EINVAL || error == EOPNOTSUPP;
}

// What says that this process may not write a file: denied by its rights, or on a read-only
// file system. Anything else faccessat answers (ENOENT for a name briefly gone under ntfs-3g's
// two-step replace, or an error of a FUSE file system) does not say so: the move itself is then
// the test.
bool writeRefused(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

// What a file system answers for a move of a file that is still open where it will not move one:
// busy (an SMB share through smbnetfs, whose client opens files without delete sharing, so the
// server refuses to rename them; Linux's CIFS client maps that refusal to EBUSY too, older
// libsmbclient versions to ETXTBSY). Closing the file may let such a move through; nothing else
// (a read-only file, a full disk, a lock another instance holds) is mended by closing.
bool closingMayMend(int error) {
    return error == EBUSY || error == ETXTBSY;
}

// Removes the name, tried again for a short while where the file system says the file is busy:
// a FUSE file system may let go of a file only after its close has returned (the kernel's
// release is asynchronous), and an SMB share refuses to remove a file another client still has
// open. A name that stays is a temporary one, which the next start's cleanup removes.
void unlinkWhileBusy(const std::string& path,
                     std::chrono::milliseconds patience = std::chrono::seconds(2)) {
    constexpr auto kLongestPause = std::chrono::milliseconds(16);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(2 * pause, kLongestPause)) {
        if (::unlink(path.c_str()) == 0 || !closingMayMend(errno) ||
            std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        std::this_thread::sleep_for(pause);
    }
}

enum class Lock { Taken, Held, Refused };

// Only EWOULDBLOCK means that someone holds the lock. Anything else (ENOLCK from NFS without its
// lock manager, EBADF where an exclusive lock needs write access, EINVAL, EOPNOTSUPP) means the
// file system cannot lock here, which says nothing about whether the file is in use.
Lock tryLock(int fd, int how) {
    int result = 0;
    do {
        result = ::flock(fd, how | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return Lock::Taken;
    }
    return errno == EWOULDBLOCK ? Lock::Held : Lock::Refused;
}

// --- Helpers -------------------------------------------------------------------------------

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name `path` still refers to the open file `fd`.
bool nameIsFile(int fd, const std::string& path) {
    struct stat open = {};
    struct stat named = {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(open, named);
}

// Whether the two names are the same file.
bool sameFileAt(const std::string& a, const std::string& b) {
    struct stat first = {};
    struct stat second = {};
    return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 &&
           sameFile(first, second);
}

// A regular file at `path` that its owner made read-only, or that this process may not write.
// The permission bits decide first: access() grants root write access to any file.
bool isReadOnlyFile(const std::string& path) {
    struct stat st = {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return true;
    }
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && writeRefused(errno);
}

// Gives the open file the owner, group and permission bits of `old`. Owner and group first:
// changing them may clear mode bits. A user who may not give the file away may still give it
// the old group. What cannot be carried over stays as it is: the file is still written.
void takeAccessOf(int fd, const struct stat& old) {
    const bool owned = ::fchown(fd, old.st_uid, old.st_gid) == 0 ||
                       ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
    // Never set-user-ID or set-group-ID on a file of pixels.
    const bool moded = ::fchmod(fd, old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX)) == 0;
    static_cast<void>(owned && moded);
}

}  // namespace

// The open file and what is held for it until it is closed.
struct OpenFile {
    int fd = -1;  // -1 once closed to be moved
    // Its folder, once this file holds it against other instances: the lock file's descriptor
    // (lockName), locked exclusively; -1 where the file system cannot lock, and the hold is then
    // best effort.
    int lockFd = -1;
    std::string lockPath;
    bool folderHeld = false;
    // A two-step replace of this file's move left the old file aside: its rollback failed, or
    // whether the name was free could not be told.
    bool leftAside = false;
};

namespace {

// Closes the file's descriptor, if still open; false if closing reported a failure.
bool closeDescriptor(OpenFile& file) {
    if (file.fd < 0) {
        return true;
    }
    const int fd = file.fd;
    file.fd = -1;
    // After EINTR the descriptor is closed all the same on Linux.
    return ::close(fd) == 0 || errno == EINTR;
}

// --- The program's hold of a folder -------------------------------------------------------

// Opens the lock file at `path` (lockName) for its lock, read-only: rclone puts a file back at
// its close that was removed while it was open for writing. Only a regular file is one: whatever
// else is at the name (a link, a FIFO, a folder) is not opened, followed or waited on, and -1
// comes back with errno EEXIST; ENOENT where there is none.
int openLockFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            errno = EEXIST;
        }
        return -1;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EEXIST;
        return -1;
    }
    return fd;
}

// Locks the lock file `fd` at `path` exclusively, without waiting. NFS grants an exclusive lock
// only on a descriptor open for writing: there `fd` is opened again so.
Lock lockExclusively(int& fd, const std::string& path) {
    const Lock lock = tryLock(fd, LOCK_EX);
    if (lock != Lock::Refused || errno != EBADF) {
        return lock;
    }
    const int writable = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat open = {};
    struct stat again = {};
    if (writable < 0 || ::fstat(fd, &open) != 0 || ::fstat(writable, &again) != 0 ||
        !sameFile(open, again)) {
        if (writable >= 0) {
            ::close(writable);
        }
        return Lock::Refused;
    }
    ::close(fd);
    fd = writable;
    return tryLock(fd, LOCK_EX);
}

// Removes the lock file `fd` at `path`, held or not, then closes it. Where the file system
// removes no open file (an SMB share answers busy), it is removed once closed: then it goes only
// where no one else has it open, so no one holding it loses it from the name. Such a client lets
// go of the file a moment after the close has returned, so the removal is tried for a moment; one
// that another instance opened meanwhile is left to that one.
void removeAndClose(int fd, const std::string& path) {
    if (!nameIsFile(fd, path)) {
        ::close(fd);
        return;
    }
    if (::unlink(path.c_str()) == 0 || !closingMayMend(errno)) {
        ::close(fd);
        return;
    }
    ::close(fd);
    unlinkWhileBusy(path, std::chrono::milliseconds(250));
}

enum class Hold {
    Taken,       // `fd` holds the lock file at the name, locked exclusively
    BestEffort,  // the file system cannot lock here (or no lock file can be made): nothing held
    Held,        // another instance holds it, for longer than the patience
};

// Takes the program's hold of `folder` (its lock file, locked exclusively), waiting up to
// `patience` while another instance holds it, for a short step each time; a lock held far
// longer than any such step is not had. A holder removes the file before it lets go, and a
// start removes one a stop left, so a file locked here may have gone from the name meanwhile:
// the one at the name is then tried. A lock file is made by an open of its own, closed at once.
Hold takeHold(const std::string& folder, std::chrono::milliseconds patience, int& fd,
              std::string& path) {
    path = lockName(folder);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        bool made = false;
        fd = openLockFile(path);
        if (fd < 0 && errno == ENOENT) {
            const int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (created < 0 && errno != EEXIST) {
                return Hold::BestEffort;  // no file can be made here
            }
            if (created >= 0) {
                ::close(created);
                made = true;
            }
            fd = openLockFile(path);
        }
        if (fd < 0) {
            if (errno == ENOENT && std::chrono::steady_clock::now() < deadline) {
                continue;  // removed by its last holder just now
            }
            return Hold::BestEffort;
        }
        Lock lock = lockExclusively(fd, path);
        while (lock == Lock::Held && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock = lockExclusively(fd, path);
        }
        if (lock == Lock::Taken && nameIsFile(fd, path)) {
            return Hold::Taken;
        }
        if (lock == Lock::Refused) {
            // The file system cannot lock: a lock file made for the hold serves nothing.
            if (made) {
                removeAndClose(fd, path);
            } else {
                ::close(fd);
            }
            fd = -1;
            return Hold::BestEffort;
        }
        ::close(fd);
        fd = -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            return Hold::Held;
        }
    }
}

// Gives up a hold taken by takeHold. The lock file is removed while still held, so that no
// instance can hold a file that has left the name.
void letGo(int& fd, std::string& path) {
    if (fd >= 0) {
        removeAndClose(fd, path);
    }
    fd = -1;
    path.clear();
}

void releaseFolder(OpenFile& file) {
    letGo(file.lockFd, file.lockPath);
    file.folderHeld = false;
}

std::chrono::milliseconds folderHoldPatience = kFolderHoldPatience;

// Holds `folder` for the file until it is closed, unless it does already: false where another
// instance held it for longer than the patience. A file system that cannot lock is held on a
// best-effort basis.
bool holdFolder(OpenFile& file, const std::string& folder) {
    if (file.folderHeld) {
        return true;
    }
    if (takeHold(folder, folderHoldPatience, file.lockFd, file.lockPath) == Hold::Held) {
        return false;
    }
    file.folderHeld = true;
    return true;
}

// What one attempt at a move came to, and the error that refused it.
struct Attempt {
    MoveResult result;
    int error = 0;
};

Attempt failedWith(int error) {
    return {MoveResult::Failed, error};
}

// The three ways of the no-replace move, in the order they are tried. Each never replaces what
// is at `to`, so a way that fails for any reason but a taken name can only hand over to the next.

// One step, where the file system knows RENAME_NOREPLACE (not NFS, 9p, nor FUSE file systems
// that do not implement it).
Attempt renameNoReplace(OpenFile& /*file*/, const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {MoveResult::Moved};
    }
    return nameTaken(errno) ? Attempt{MoveResult::NameTaken} : failedWith(errno);
}

// A second name, which cannot replace anything, then the temporary one goes: where there are
// hard links (ntfs-3g, NFS, sshfs). Should the temporary name stay (its removal failing), it
// is a second name of a whole capture, which the next start's cleanup removes.
Attempt linkThenUnlink(OpenFile& /*file*/, const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {MoveResult::Moved};
    }
    const int error = errno;
    // A link whose reply was lost answers an error although it was made (over NFS, EEXIST:
    // open(2)): the name is ours if it is this very file. The capture is then saved once.
    if (sameFileAt(from, to)) {
        ::unlink(from.c_str());
        return {MoveResult::Moved};
    }
    return nameTaken(error) ? Attempt{MoveResult::NameTaken} : failedWith(error);
}

// Look, then rename, under the folder's lock, held for the file until it is closed: where there
// are neither (FAT and exFAT through FUSE, cloud drives through rclone). Nothing is ever under
// the name but a whole file.
Attempt lockedMove(OpenFile& file, const std::string& from, const std::string& to) {
    if (!holdFolder(file, folderOf(to))) {
        return failedWith(EWOULDBLOCK);
    }
    struct stat there = {};
    if (::lstat(to.c_str(), &there) == 0) {
        return {MoveResult::NameTaken};
    }
    if (!nameFree(errno)) {
        return failedWith(errno);
    }
    return std::rename(from.c_str(), to.c_str()) == 0 ? Attempt{MoveResult::Moved}
                                                      : failedWith(errno);
}

// What a look-up of a name finds: nothing (the name is free), a regular file, something else,
// or nothing that can be told (the look-up failed, with `error`).
struct Found {
    enum class What { Free, File, Other, Unknown };
    What what;
    int error = 0;
};

Found lookAt(const std::string& path) {
    struct stat there = {};
    if (::lstat(path.c_str(), &there) == 0) {
        return {S_ISREG(there.st_mode) ? Found::What::File : Found::What::Other};
    }
    const int error = errno;
    return {nameFree(error) ? Found::What::Free : Found::What::Unknown, error};
}

// Says on standard error why the dump is not under its own name, beside the bare path that the
// output file prints for it: the replace failed half way, and the old file stays aside.
void sayLeftAside(const std::string& path, const std::string& aside) {
    std::cerr << "ridgescan: " << path << " could not be given its name back after a replace that "
              << "failed half way: the previous one is kept whole as " << aside
              << ", and the next start gives it its name back\n";
}

// The same where the dump's name could not be looked at (`error`): the old file stays aside,
// as nothing tells whether giving it its name back would be right.
void sayKeptAside(const std::string& path, const std::string& aside, int error) {
    std::cerr << "ridgescan: " << path << " cannot be looked up (" << std::strerror(error)
              << ") after a replace that failed half way: the previous one is kept whole as "
              << aside << ", and the next start settles it\n";
}

// What this run has learnt of renames over the dump: until one has replaced a file, or once one
// was refused, another instance may be between the two steps of its own replace, and a plain
// rename onto the name it has left free would land in that gap; such a replace takes the
// folder's hold first, which the two steps are taken under. Where renames replace, nothing is
// held.
enum class RenameOver { Unknown, Replaces, Refused };
RenameOver renameOver = RenameOver::Unknown;

// A replace where the file system will not rename over a file (`refused` is why): the old file
// moves aside to its aside name, the new one takes the name, the old one goes; all under the
// folder's hold, so that no other instance's two steps or cleaner land between these. The name
// is looked at again under the hold: another instance's replace cut short while this one waited
// may have left its old dump aside and the name free, and that aside dump is then the only one.
// The name is absent between the two steps; should the second fail, the old file gets its name
// back where the name is free, and stays aside where that cannot be told; where another
// instance's file took the name meanwhile, that one is whole and newer, and the old one goes,
// this file not saved. An aside file goes only once a whole file is seen at the name. Each step
// is on the disk before the next, so that a power cut leaves the old file or the new one under a
// name the next start knows (settleAside).
Attempt replaceInTwoSteps(OpenFile& file, const std::string& from, const std::string& to,
                          int refused) {
    const std::string folder = folderOf(to);
    if (!holdFolder(file, folder)) {
        return failedWith(EWOULDBLOCK);
    }
    const std::string aside = asideName(to);
    const Found dump = lookAt(to);
    if (dump.what == Found::What::Free) {
        // Another replace was cut short between its steps: the name is free, so this file takes
        // it in one step, and only then does the older dump aside go.
        if (std::rename(from.c_str(), to.c_str()) != 0) {
            return failedWith(errno);
        }
        syncFolder(folder);
        if (lookAt(to).what == Found::What::File && lookAt(aside).what == Found::What::File) {
            unlinkWhileBusy(aside);
        }
        return {MoveResult::Moved};
    }
    // Only a file is moved aside: what else is at the name (a folder) stays, and the move fails.
    if (dump.what != Found::What::File) {
        return failedWith(dump.what == Found::What::Unknown ? dump.error : refused);
    }
    // An aside file left by a run stopped between the steps: a whole file has the name now. What
    // else is there under that name (a link, a folder) is not the program's, and stays.
    const Found left = lookAt(aside);
    if (left.what == Found::What::Other) {
        return failedWith(EEXIST);
    }
    if (left.what == Found::What::File) {
        unlinkWhileBusy(aside);
    }
    if (std::rename(to.c_str(), aside.c_str()) != 0) {
        return failedWith(errno);
    }
    syncFolder(folder);
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        const Found now = lookAt(to);
        if (now.what == Found::What::File) {
            unlinkWhileBusy(aside);
            return failedWith(EEXIST);
        }
        if (now.what == Found::What::Free && std::rename(aside.c_str(), to.c_str()) == 0) {
            syncFolder(folder);
        } else {
            file.leftAside = true;
        }
        return failedWith(error);
    }
    syncFolder(folder);
    unlinkWhileBusy(aside);
    return {MoveResult::Moved};
}

// A replace: a plain rename, held first where this run cannot rule out another instance's two
// steps (renameOver), and taking two steps where the file system will not rename over a file.
// `busyMayPass` says whether a busy answer is to be tried again as it is (by the caller: after
// closing the file, or for a while once it is closed) rather than mended by the two steps.
Attempt replace(OpenFile& file, const std::string& from, const std::string& to, bool busyMayPass) {
    // rename() would replace a read-only file too; a user who made one read-only keeps it, as
    // when the file itself was opened for writing.
    if (isReadOnlyFile(to)) {
        return failedWith(EACCES);
    }
    bool replacing = false;
    if (renameOver != RenameOver::Replaces) {
        if (!holdFolder(file, folderOf(to))) {
            return failedWith(EWOULDBLOCK);
        }
        replacing = lookAt(to).what == Found::What::File;
    }
    if (std::rename(from.c_str(), to.c_str()) == 0) {
        if (replacing) {
            renameOver = RenameOver::Replaces;
        }
        return {MoveResult::Moved};
    }
    const int error = errno;
    if ((closingMayMend(error) && busyMayPass) || !twoStepsMayMend(error)) {
        return failedWith(error);
    }
    renameOver = RenameOver::Refused;
    return replaceInTwoSteps(file, from, to, error);
}

Attempt moveOnce(OpenFile& file, const std::string& from, const std::string& to, Placing placing,
                 bool busyMayPass) {
    if (placing == Placing::Replace) {
        return replace(file, from, to, busyMayPass);
    }
    Attempt attempt = failedWith(0);
    for (Attempt (*way)(OpenFile&, const std::string&, const std::string&) :
         {renameNoReplace, linkThenUnlink, lockedMove}) {
        attempt = way(file, from, to);
        if (attempt.result != MoveResult::Failed) {
            return attempt;
        }
    }
    return attempt;
}

// The move, tried again once the file is closed where a file system will not move an open one.
MoveResult moveTried(OpenFile& file, const std::string& from, const std::string& to,
                     Placing placing) {
    Attempt attempt = moveOnce(file, from, to, placing, true);
    if (attempt.result != MoveResult::Failed || !closingMayMend(attempt.error)) {
        return attempt.result;
    }
    // Some file systems will not move a file that is still open. Closed, nothing marks it as
    // being written any more, so its folder is held against other instances' cleaners first;
    // without that hold it stays open, and the move fails.
    if (!holdFolder(file, folderOf(to)) || !closeDescriptor(file)) {
        return MoveResult::Failed;
    }
    // A FUSE file system may let go of the file only after close has returned (the kernel's
    // release is asynchronous), and an SMB client may answer busy for a moment after it: tried
    // again as it is for a short while, and a replace takes its two steps only after that.
    constexpr auto kPatience = std::chrono::seconds(2);
    constexpr auto kLongestPause = std::chrono::milliseconds(16);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(2 * pause, kLongestPause)) {
        const bool mayWait = std::chrono::steady_clock::now() < deadline;
        attempt = moveOnce(file, from, to, placing, mayWait);
        if (attempt.result != MoveResult::Failed || !closingMayMend(attempt.error) || !mayWait) {
            return attempt.result;
        }
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace

void DiscardFile::operator()(OpenFile* file) const {
    closeDescriptor(*file);
    releaseFolder(*file);
    delete file;  // NOLINT(cppcoreguidelines-owning-memory): the File's own deleter
}

CreateResult createNew(const std::string& path, const std::string& accessOf, File& file) {
    file.reset();
    struct stat old = {};
    const bool like =
        !accessOf.empty() && ::lstat(accessOf.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // Made with no more rights than the file it stands in for, so that not even its empty first
    // moment is open to more readers. O_EXCL also refuses a link at `path`, dangling or not.
    const mode_t mode = like ? (old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) : 0666;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        return nameTaken(errno) ? CreateResult::NameTaken : CreateResult::Failed;
    }
    if (like) {
        takeAccessOf(fd, old);
    }
    // The lock tells another instance's cleaner that this file is being written; where the file
    // system cannot lock, the file is written without it. A cleaner that took the file between
    // its creation and the lock removes it, where the file system removes a file that is still
    // open; where it does not (an SMB share), the file is still there once closed, and goes now.
    if (tryLock(fd, LOCK_EX) == Lock::Held || !nameIsFile(fd, path)) {
        struct stat made = {};
        const bool known = ::fstat(fd, &made) == 0;
        ::close(fd);
        struct stat named = {};
        if (known && ::lstat(path.c_str(), &named) == 0 && sameFile(made, named)) {
            unlinkWhileBusy(path);
        }
        return CreateResult::LostRace;
    }
    file.reset(new OpenFile);  // NOLINT(cppcoreguidelines-owning-memory): owned by the File
    file->fd = fd;
    return CreateResult::Created;
}

bool writeAll(OpenFile& file, const std::uint8_t* bytes, std::size_t count) {
    // Chunked so that no single write asks for more than the kernel hands over at once.
    constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
    while (count > 0) {
        const ssize_t written = ::write(file.fd, bytes, std::min(count, kMaxChunk));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool sync(OpenFile& file) {
    // The data and the size; the timestamps need not reach the disk first.
    return ::fdatasync(file.fd) == 0;
}

MoveResult move(OpenFile& file, const std::string& from, const std::string& to, Placing placing) {
    const MoveResult result = moveTried(file, from, to, placing);
    if (!file.leftAside) {
        return result;
    }
    const std::string aside = asideName(to);
    if (lookAt(aside).what != Found::What::File) {
        return result;
    }
    const Found dump = lookAt(to);
    if (result == MoveResult::Moved) {
        // A later attempt placed the file after a rollback had failed: the old one goes, once
        // the new one's name is on the disk.
        syncFolder(folderOf(to));
        unlinkWhileBusy(aside);
    } else if (dump.what == Found::What::Free) {
        // Said only where it is so once the last attempt is over: another instance's dump at the
        // name is the newer, and the next start removes the old one.
        sayLeftAside(to, aside);
    } else if (dump.what == Found::What::Unknown) {
        sayKeptAside(to, aside, dump.error);
    }
    return result;
}

void setFolderHoldPatience(std::chrono::milliseconds patience) {
    folderHoldPatience = patience;
}

bool close(File& file) {
    if (!file) {
        return true;
    }
    const bool closed = closeDescriptor(*file);
    file.reset();  // lets go of its folder
    return closed;
}

bool syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0 || folderSyncUnsupported(errno);
    return ::close(fd) == 0 && synced;
}

void remove(const std::string& path) {
    unlinkWhileBusy(path);
}

std::string lastErrorText() {
    return std::strerror(errno);
}

namespace {

// Removes the regular file at `path` unless a process has it open through createNew.
void removeIfNotOpen(const std::string& path) {
    // Non-blocking, so that a FIFO planted under such a name cannot stall the program.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat st = {};
    // A writer holds its exclusive lock until its file has its real name. A shared lock is
    // enough to find that out, and needs no write access (NFS grants an exclusive lock only on a
    // descriptor open for writing). Where the file system cannot lock, there is no telling
    // whether an instance is writing the file, and it stays. The name is checked again under
    // the lock, so that a file put there since it was opened is not the one removed.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && tryLock(fd, LOCK_SH) == Lock::Taken &&
        nameIsFile(fd, path)) {
        ::unlink(path.c_str());
    }
    ::close(fd);
}

}  // namespace

void settleAside(const std::string& path) {
    const std::string aside = asideName(path);
    if (lookAt(aside).what != Found::What::File) {
        return;
    }
    // An instance between its two steps holds the folder, and its aside file is its own. Where
    // the file system cannot lock, nothing tells, and the file is settled all the same.
    int lock = -1;
    std::string lockPath;
    if (takeHold(folderOf(path), std::chrono::milliseconds(0), lock, lockPath) == Hold::Held) {
        return;
    }
    const Found dump = lookAt(path);
    // Only a whole file ever gets the name: the aside one is the older.
    if (dump.what == Found::What::File) {
        unlinkWhileBusy(aside);
    } else if (dump.what == Found::What::Free && std::rename(aside.c_str(), path.c_str()) == 0) {
        syncFolder(folderOf(path));
    }
    letGo(lock, lockPath);
}

void removeIfUnused(const std::string& path) {
    // An instance holding the folder may be moving a file it had to close first: nothing in the
    // folder is removed meanwhile, and the hold is not waited for: a file left now goes at a
    // later start. Taken here, it keeps such a move from starting while the file goes. Where the
    // file system cannot lock, the file's own lock decides.
    int lock = -1;
    std::string lockPath;
    if (takeHold(folderOf(path), std::chrono::milliseconds(0), lock, lockPath) != Hold::Held) {
        removeIfNotOpen(path);
    }
    letGo(lock, lockPath);
}

void removeStaleLock(const std::string& folder) {
    const std::string path = lockName(folder);
    int fd = openLockFile(path);
    if (fd < 0) {
        return;
    }
    // Removed under its lock, as a holder removes it, and only where no instance holds it.
    if (lockExclusively(fd, path) == Lock::Taken) {
        removeAndClose(fd, path);
    } else {
        ::close(fd);
    }
}

}  // namespace native_file
