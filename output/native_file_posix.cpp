#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "output/native_file.h"

namespace native_file {

Handle createNew(const std::string& path, bool& exists) {
    // O_EXCL also refuses a symbolic link at `path`, dangling or not.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    exists = fd < 0 && errno == EEXIST;
    return fd < 0 ? kNoFile : fd;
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

bool close(Handle file) {
    // After EINTR the descriptor is closed all the same on Linux.
    return ::close(static_cast<int>(file)) == 0 || errno == EINTR;
}

bool replace(const std::string& from, const std::string& to) {
    // rename() would replace a read-only file too; a user who made one read-only keeps it, as
    // when the file itself was opened for writing.
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        ::faccessat(AT_FDCWD, to.c_str(), W_OK, AT_EACCESS) != 0) {
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void remove(const std::string& path) {
    ::unlink(path.c_str());
}

}  // namespace native_file
