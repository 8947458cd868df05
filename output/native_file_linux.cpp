// The output files' side of Linux: renameat2, flock and fdatasync are Linux's (flock and the
// rest are found on the BSDs too, renameat2 is not). Every decision on an errno is made in one
// of the small functions at the top, with its reason.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "output/native_file.h"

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
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(open, named);
}

// Whether the two names are the same file.
bool sameFileAt(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 &&
           sameFile(first, second);
}

// A regular file at `path` that its owner made read-only, or that this process may not write.
// The permission bits decide first: access() grants root write access to any file.
bool isReadOnlyFile(const std::string& path) {
    struct stat st {};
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

// This process's exclusive locks on folders, each taken once however many holds share it: flock
// locks of two descriptors of one process exclude each other too.
struct HeldFolder {
    int fd = -1;
    unsigned holds = 0;
    bool usable = false;
};

std::map<std::string, HeldFolder>& heldFolders() {
    static std::map<std::string, HeldFolder> held;
    return held;
}

// Takes the exclusive lock on `folder`, or joins this process's hold of it. Waits while another
// instance holds it, for a short step each time; a lock held far longer than any such step is
// not one of ours. Whether it may be relied on: a file system that cannot lock (NFS wants write
// access for an exclusive lock, which a folder never gives) is best effort.
bool holdFolder(const std::string& folder) {
    HeldFolder& held = heldFolders()[folder];
    if (held.holds++ > 0) {
        return held.usable;
    }
    held.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    constexpr auto kPatience = std::chrono::seconds(10);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    Lock lock = held.fd < 0 ? Lock::Refused : tryLock(held.fd, LOCK_EX);
    while (lock == Lock::Held && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock = tryLock(held.fd, LOCK_EX);
    }
    held.usable = lock != Lock::Held;
    return held.usable;
}

void releaseFolder(const std::string& folder) {
    const auto found = heldFolders().find(folder);
    if (found == heldFolders().end() || --found->second.holds > 0) {
        return;
    }
    if (found->second.fd >= 0) {
        ::close(found->second.fd);  // releases the lock; nothing was written through it
    }
    heldFolders().erase(found);
}

// The three ways of the no-replace move, in the order they are tried. Each never replaces what
// is at `to`, so a way that fails for any reason but a taken name can only hand over to the next.

// One step, where the file system knows RENAME_NOREPLACE (not NFS, 9p, nor FUSE file systems
// that do not implement it).
MoveResult renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return MoveResult::Moved;
    }
    return nameTaken(errno) ? MoveResult::NameTaken : MoveResult::Failed;
}

// A second name, which cannot replace anything, then the temporary one goes: where there are
// hard links (ntfs-3g, NFS, sshfs). Should the temporary name stay (its removal failing), it
// is a second name of a whole capture, which the next start's cleanup removes.
MoveResult linkThenUnlink(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return MoveResult::Moved;
    }
    const bool taken = nameTaken(errno);
    // A link whose reply was lost answers an error although it was made (over NFS, EEXIST:
    // open(2)): the name is ours if it is this very file. The capture is then saved once.
    if (sameFileAt(from, to)) {
        ::unlink(from.c_str());
        return MoveResult::Moved;
    }
    return taken ? MoveResult::NameTaken : MoveResult::Failed;
}

// Look, then rename, under the folder's lock: where there are neither (FAT and exFAT through
// FUSE, cloud drives through rclone). Nothing is ever under the name but a whole file.
MoveResult lockedMove(const std::string& from, const std::string& to) {
    const FolderHold lock(folderOf(to));
    if (!lock.usable()) {
        return MoveResult::Failed;
    }
    struct stat there {};
    if (::lstat(to.c_str(), &there) == 0) {
        return MoveResult::NameTaken;
    }
    if (!nameFree(errno)) {
        return MoveResult::Failed;
    }
    return std::rename(from.c_str(), to.c_str()) == 0 ? MoveResult::Moved : MoveResult::Failed;
}

}  // namespace

CreateResult createNew(const std::string& path, const std::string& accessOf, Handle& file) {
    file = kNoFile;
    struct stat old {};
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
    // its creation and the lock removes it: its name is gone or another file's.
    if (tryLock(fd, LOCK_EX) == Lock::Held || !nameIsFile(fd, path)) {
        ::close(fd);
        return CreateResult::LostRace;
    }
    file = fd;
    return CreateResult::Created;
}

bool writeAll(Handle file, const std::uint8_t* bytes, std::size_t count) {
    // Chunked so that no single write asks for more than the kernel hands over at once.
    constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
    while (count > 0) {
        const ssize_t written = ::write(static_cast<int>(file), bytes, std::min(count, kMaxChunk));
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

bool sync(Handle file) {
    // The data and the size; the timestamps need not reach the disk first.
    return ::fdatasync(static_cast<int>(file)) == 0;
}

MoveResult move(const std::string& from, const std::string& to, bool replace) {
    if (replace) {
        // rename() would replace a read-only file too; a user who made one read-only keeps it, as
        // when the file itself was opened for writing.
        if (isReadOnlyFile(to)) {
            return MoveResult::Failed;
        }
        return std::rename(from.c_str(), to.c_str()) == 0 ? MoveResult::Moved : MoveResult::Failed;
    }
    for (MoveResult (*way)(const std::string&, const std::string&) :
         {renameNoReplace, linkThenUnlink, lockedMove}) {
        const MoveResult result = way(from, to);
        if (result != MoveResult::Failed) {
            return result;
        }
    }
    return MoveResult::Failed;
}

bool close(Handle file) {
    // After EINTR the descriptor is closed all the same on Linux.
    return ::close(static_cast<int>(file)) == 0 || errno == EINTR;
}

bool closingMayLetAMoveThrough() {
    return true;
}

FolderHold::FolderHold(const std::string& folder) : folder_(folder), usable_(holdFolder(folder)) {}

FolderHold::~FolderHold() {
    releaseFolder(folder_);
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
    ::unlink(path.c_str());
}

namespace {

// Removes the regular file at `path` unless a process has it open through createNew.
void removeIfNotOpen(const std::string& path) {
    // Non-blocking, so that a FIFO planted under such a name cannot stall the program.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat st {};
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

void removeIfUnused(const std::string& path) {
    // An instance holding the folder may be moving a file it had to close first: nothing in the
    // folder is removed meanwhile. A shared lock is enough to find that out, and is not waited
    // for: a file left now goes at a later start. Where the folder cannot be locked, the file's
    // own lock decides.
    const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || tryLock(folder, LOCK_SH) != Lock::Held) {
        removeIfNotOpen(path);
    }
    if (folder >= 0) {
        ::close(folder);  // releases its shared lock
    }
}

}  // namespace native_file
