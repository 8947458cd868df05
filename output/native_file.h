#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What OutputFile needs from the operating system. One implementation per platform, chosen by
// the build: native_file_posix.cpp or native_file_windows.cpp.
namespace native_file {

// An open file made by createNew: a descriptor on POSIX, a HANDLE on Windows.
using Handle = std::intptr_t;
inline constexpr Handle kNoFile = -1;

// Creates `path` as a new, empty file open for writing. Anything already at `path` (a file, a
// link, a dangling link) makes it fail with `exists` set: nothing there is opened or followed.
// While the file is open, other processes may open it for reading and writing.
Handle createNew(const std::string& path, bool& exists);

// Writes all `count` bytes; false if they could not all be written (a full disk).
bool writeAll(Handle file, const std::uint8_t* bytes, std::size_t count);

// Closes the file; false if closing reported a failure.
bool close(Handle file);

// Moves the file at `from` to `to` in one step, replacing what is at `to`: a link there is
// replaced, never followed. A read-only file at `to` is left alone and the move fails, as it
// fails where a file is held open without delete sharing (Windows).
bool replace(const std::string& from, const std::string& to);

// Removes the file at `path` (a link itself, never its target); failures are ignored.
void remove(const std::string& path);

}  // namespace native_file
