#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What OutputFile needs from the operating system. One implementation per platform, chosen by
// the build: native_file_linux.cpp or native_file_windows.cpp.
namespace native_file {

// An open file made by createNew: a descriptor on Linux, a HANDLE on Windows.
using Handle = std::intptr_t;
inline constexpr Handle kNoFile = -1;

enum class CreateResult {
    Created,    // `file` is open
    NameTaken,  // something is at the name already (a file, a link, a dangling link)
    LostRace,   // made, but another instance's cleaner took it at once: try another name
    Failed,     // the folder cannot take a new file
};

// Creates `path` as a new, empty file open for writing, in `file`. Nothing already at `path` is
// opened or followed. With `accessOf` naming a regular file, the new file has that file's access
// rights before its first byte: its permission bits, and its owner and group where this process
// may set them (on Windows, its access control list); what cannot be carried over is left as
// it is. While the file is open, other processes may open it for reading and writing, and
// removeIfUnused leaves it alone.
CreateResult createNew(const std::string& path, const std::string& accessOf, Handle& file);

// Writes all `count` bytes; false if they could not all be written (a full disk).
bool writeAll(Handle file, const std::uint8_t* bytes, std::size_t count);

// Puts the file's bytes on the disk; false if the system says it could not.
bool sync(Handle file);

enum class MoveResult { Moved, NameTaken, Failed };

// Moves the file `from` to `to` in one step (the caller may still hold it open). With `replace`,
// what is at `to` is replaced (a link there is replaced, never followed), except a read-only
// file, which is left alone and the move fails at once. Without `replace`, anything at `to` is
// left alone and NameTaken is returned, also between instances on a file system that has
// neither a no-replace move nor hard links. On Windows, where a file another program holds open
// without delete sharing can be neither moved nor replaced, the move waits while other programs
// hold it for moments, and fails once one has held it for two seconds without a break.
MoveResult move(const std::string& from, const std::string& to, bool replace);

// Closes the file; false if closing reported a failure.
bool close(Handle file);

// Whether a move refused while the file was open may work once it is closed: some file systems
// will not move a file that is open (an SMB share through smbnetfs, whose client opens files
// without delete sharing). Never so on Windows, where the program's own handle shares deletion.
bool closingMayLetAMoveThrough();

// Holds `folder` for the object's life against other instances' cleaners, which then leave every
// file in it alone: a temporary file closed before its move is otherwise not marked as being
// written. This instance's own moves into the folder go on under the same hold. Does nothing
// where a closed temporary file is never moved (Windows).
class FolderHold {
  public:
    explicit FolderHold(const std::string& folder);
    ~FolderHold();
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;
    // False where another instance held the folder too long to wait for.
    bool usable() const { return usable_; }

  private:
    std::string folder_;
    bool usable_ = true;
};

// The folder that holds `path`: what comes before its last slash, or "." for a bare name.
inline std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Puts the folder's entries (a name just moved or made in it) on the disk; false if the system
// says it could not. A file system that cannot sync a folder at all is no failure.
bool syncFolder(const std::string& folder);

// Removes the file at `path` (a link itself, never its target), waiting as `move` does for
// another program to let go of it on Windows; failures are ignored.
void remove(const std::string& path);

// Removes the regular file at `path` unless a process has it open through createNew (or
// otherwise holds it, on Windows), or holds its folder (FolderHold). Links, folders and anything
// else are left alone.
void removeIfUnused(const std::string& path);

}  // namespace native_file
