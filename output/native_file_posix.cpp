#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "output/native_file.h"

namespace native_file {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name `path` still refers to the open file `fd`.
bool nameIsFile(int fd, const std::string& path) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(open, named);
}

}  // namespace

Handle createNew(const std::string& path, bool& exists) {
    // O_EXCL also refuses a symbolic link at `path`, dangling or not.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    exists = fd < 0 && errno == EEXIST;
    if (fd < 0) {
        return kNoFile;
    }
    // The lock tells another instance's cleaner that this file is being written. Should that
    // cleaner have taken the file between its creation and the lock, the name is gone or is
    // another file's: try another name.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !nameIsFile(fd, path)) {
        ::close(fd);
        exists = true;
        return kNoFile;
    }
    return fd;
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

void copyAccess(Handle file, const std::string& /*path*/, const std::string& existing) {
    struct stat old {};
    if (::lstat(existing.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
        return;
    }
    const int fd = static_cast<int>(file);
    // Owner and group first: changing them may clear mode bits. A user who may not give the file
    // away may still give it the old group. What cannot be carried over stays as it is.
    const bool owned = ::fchown(fd, old.st_uid, old.st_gid) == 0 ||
                       ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
    // The permission bits, never set-user-ID or set-group-ID on a file of pixels.
    const bool moded = ::fchmod(fd, old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX)) == 0;
    static_cast<void>(owned && moded);
}

MoveResult move(const std::string& from, const std::string& to, bool replace) {
    if (replace) {
        // rename() would replace a read-only file too; a user who made one read-only keeps it, as
        // when the file itself was opened for writing.
        struct stat existing {};
        if (::lstat(to.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
            ::faccessat(AT_FDCWD, to.c_str(), W_OK, AT_EACCESS) != 0) {
            return MoveResult::Failed;
        }
        return std::rename(from.c_str(), to.c_str()) == 0 ? MoveResult::Moved : MoveResult::Failed;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return MoveResult::Moved;
    }
    if (errno == EEXIST) {
        return MoveResult::NameTaken;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return MoveResult::Failed;
    }
    // A file system that does not know the flag: a second name that cannot replace anything,
    // then the temporary one goes.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno == EEXIST ? MoveResult::NameTaken : MoveResult::Failed;
    }
    ::unlink(from.c_str());
    return MoveResult::Moved;
}

bool close(Handle file) {
    // After EINTR the descriptor is closed all the same on Linux.
    return ::close(static_cast<int>(file)) == 0 || errno == EINTR;
}

bool syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

void remove(const std::string& path) {
    ::unlink(path.c_str());
}

void removeIfUnused(const std::string& path) {
    // Non-blocking, so that a FIFO planted under such a name cannot stall the program.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat st {};
    // A writer holds its lock until its file has its real name. The name is checked again under
    // the lock, so that a file put there since it was opened is not the one removed.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        nameIsFile(fd, path)) {
        ::unlink(path.c_str());
    }
    ::close(fd);
}

}  // namespace native_file
