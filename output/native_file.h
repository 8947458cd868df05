#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// What OutputFile needs from the operating system. One implementation per platform, chosen by
// the build: native_file_linux.cpp or native_file_windows.cpp.
namespace native_file {

// An open file made by createNew, with what its platform keeps beside it: on Linux its
// descriptor and, once taken, its folder's lock; on Windows its handle. Each backend defines it.
struct OpenFile;
// Closes the file and lets go of all it holds, ignoring failures: for a file being discarded.
struct DiscardFile {
    void operator()(OpenFile* file) const;
};
using File = std::unique_ptr<OpenFile, DiscardFile>;

enum class CreateResult {
    Created,    // `file` is open
    NameTaken,  // something is at the name already (a file, a link, a dangling link)
    LostRace,   // made, but another instance's cleaner took it at once: try another name
    Failed,     // the folder cannot take a new file, or the file it replaces cannot be matched
};

// Creates `path` as a new, empty file open for writing, in `file`. Nothing already at `path` is
// opened or followed. With `accessOf` naming a regular file, the new file has that file's access
// rights before its first byte: its permission bits, and its owner and group where this process
// may set them (on Windows, its access control list). What cannot be carried over is left as it
// is, except that a file kept private is never replaced by one more widely readable: on Windows,
// a protected access list that cannot be carried makes the creation fail. While the file is open,
// other processes may open it for reading and writing, and removeIfUnused leaves it alone.
CreateResult createNew(const std::string& path, const std::string& accessOf, File& file);

// Writes all `count` bytes; false if they could not all be written (a full disk).
bool writeAll(OpenFile& file, const std::uint8_t* bytes, std::size_t count);

// Puts the file's bytes on the disk; false if the system says it could not.
bool sync(OpenFile& file);

// What a move does with something already at the name it moves to.
enum class Placing {
    Replace,       // a file there is replaced (a link there is replaced, never followed), except
                   // a read-only file, which is left alone and the move fails at once
    KeepExisting,  // anything there is left alone and NameTaken is returned, also between
                   // instances on a file system that has neither a no-replace move nor hard links
};

enum class MoveResult { Moved, NameTaken, Failed };

// Moves the open file, made at `from`, to `to` in one step. It stays held against other
// instances' cleaners until it is closed, even where it had to be closed to be moved (an SMB
// share through smbnetfs, whose client will not rename an open file, on Linux): then its folder is
// held instead, and where that hold cannot be had the move fails with the file still open. On
// Windows, where a file another program holds open without delete sharing can be neither moved
// nor replaced, the move waits while other programs hold it for moments, and fails once one has
// held it for two seconds without a break.
MoveResult move(OpenFile& file, const std::string& from, const std::string& to, Placing placing);

// How long a move waits for another instance that holds the file's folder before it gives the
// file up (Linux, where a file must be closed to be moved): ten seconds, far longer than any
// instance holds it. Tests that hold a folder for good set it shorter. Nothing on Windows.
inline constexpr std::chrono::milliseconds kFolderHoldPatience = std::chrono::seconds(10);
void setFolderHoldPatience(std::chrono::milliseconds patience);

// Closes the file and lets go of all it holds; false if closing reported a failure.
bool close(File& file);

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

// The system's last error (errno; GetLastError on Windows) in its own words, for a line that
// says why a file failed.
std::string lastErrorText();

// Removes the file at `path` (a link itself, never its target), waiting as `move` does for
// another program to let go of it on Windows; failures are ignored.
void remove(const std::string& path);

// Where a file system will not rename over a file (fusefat of Debian 13), a replaced file is
// first moved aside to this name, beside it, while the new one takes its own: "rawData.bin" to
// "~rs-previous-rawData.bin". The name is the program's own, as its temporary files' are ("~rs"),
// one no user gives a file; it says what the file holds, and no cleanup of temporary files, this
// version's or an earlier one's, takes it for one.
inline std::string asideName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, name) + "~rs-previous-" + path.substr(name);
}

// Where instances must take turns in a folder (a look then a rename, a replace in two steps, the
// move of a file that had to be closed), each holds the lock of this file in it, never the
// folder's own lock, which any program may take (`flock . script`): "~rs-lock", a name of the
// program's own. It is made for a hold and removed before the hold ends, where the file system
// removes an open file; one that a stop left is removed by the next start, unless held.
inline constexpr const char* kLockFileName = "~rs-lock";
inline std::string lockName(const std::string& folder) {
    return folder == "." ? std::string(kLockFileName) : folder + "/" + kLockFileName;
}

// Settles a replace that a stop or a power cut cut short between its steps: the aside file of
// `path` (a regular file under asideName, which only the program makes) gets the name back
// where nothing has it, and goes where a regular file has it. Left alone while another instance
// holds the folder for its own replace. Nothing else is touched.
void settleAside(const std::string& path);

// Removes the lock file a stopped run left in `folder` (lockName), unless an instance holds it.
void removeStaleLock(const std::string& folder);

// Removes the regular file at `path` unless a process has it open through createNew (or
// otherwise holds it, on Windows), or holds its folder to move a file it had to close. Links,
// folders and anything else are left alone.
void removeIfUnused(const std::string& path);

}  // namespace native_file
