#include <algorithm>

#include "output/native_file.h"
#include "ridgescan/platform_api.h"  // <windows.h>

namespace native_file {

Handle createNew(const std::string& path, bool& exists) {
    // CREATE_NEW fails on anything already at `path`, a link included.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return kNoFile;
    }
    exists = false;
    return reinterpret_cast<Handle>(file);
}

bool writeAll(Handle file, const std::uint8_t* bytes, std::size_t count) {
    constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
    while (count > 0) {
        const auto chunk = static_cast<DWORD>(std::min(count, kMaxChunk));
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(file), bytes, chunk, &written, nullptr) ||
            written == 0) {
            return false;
        }
        bytes += written;
        count -= written;
    }
    return true;
}

bool close(Handle file) {
    return CloseHandle(reinterpret_cast<HANDLE>(file)) != 0;
}

bool replace(const std::string& from, const std::string& to) {
    // Fails by itself on a read-only file, and on one that another process holds open without
    // delete sharing.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void remove(const std::string& path) {
    DeleteFileA(path.c_str());
}

}  // namespace native_file
