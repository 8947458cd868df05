#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "output/file_access_windows.h"
#include "output/native_file.h"
#include "ridgescan/platform_api.h"  // <windows.h>

#include <aclapi.h>

namespace native_file {
namespace {

// A file at `path` that is neither a folder nor a link (a reparse point).
bool isPlainFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// The access control list of the plain file at `path`, with its inheritance: a list whose
// inheritance the user turned off (to keep a dump private) is protected; one that inherits from
// its folder is not. Only the list is carried, never the owner: a new file's owner is the one
// Windows gives it, which for a program elevated by a member of Administrators is the
// Administrators group, not the account (Windows' default owner for that group's members);
// giving a file another owner takes a privilege (SeRestorePrivilege) that an elevated process
// holds but has not enabled.
class AccessList {
  public:
    explicit AccessList(const std::string& path) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        readError_ = file_access::readList(path.c_str(), &list_, &descriptor_);
        if (readError_ == ERROR_SUCCESS) {
            if (GetSecurityDescriptorControl(descriptor_, &control, &revision) != 0) {
                protected_ = (control & SE_DACL_PROTECTED) != 0;
                known_ = true;
            } else {
                readError_ = GetLastError();
            }
        }
    }
    ~AccessList() { LocalFree(descriptor_); }
    AccessList(const AccessList&) = delete;
    AccessList& operator=(const AccessList&) = delete;

    // Whether the file may be kept private by its list: a protected one; or one that cannot be
    // read, unless because its file system keeps no lists at all (some file servers and
    // file-system drivers answer so), where nothing can keep a file private and a new one gets
    // what the folder gives it. Refused for another reason (this account may not read the
    // file's permissions), the list is likely a private one.
    bool mayBePrivate() const {
        if (known_) {
            return protected_;
        }
        return readError_ != ERROR_NOT_SUPPORTED && readError_ != ERROR_INVALID_FUNCTION;
    }
    bool known() const { return known_; }
    DWORD readError() const { return readError_; }

    // Gives the open file this list, with its inheritance: a protected one stays protected, one
    // that inherits goes on inheriting. DACL_SECURITY_INFORMATION alone would keep the new
    // file's own state, and the folder's entries would come back beside a private list. The
    // system's error if it could not be given.
    DWORD giveTo(HANDLE file) const {
        if (!known_) {
            return readError_;
        }
        const SECURITY_INFORMATION what =
            DACL_SECURITY_INFORMATION | (protected_ ? PROTECTED_DACL_SECURITY_INFORMATION
                                                    : UNPROTECTED_DACL_SECURITY_INFORMATION);
        return file_access::writeList(file, what, list_);
    }

  private:
    PACL list_ = nullptr;
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    DWORD readError_ = ERROR_SUCCESS;
    bool known_ = false;  // read, and its inheritance known
    bool protected_ = false;
};

// Why the file at `path`, which may be private, stays as it is, and what the user can do: on
// standard error, beside the bare path that the output file prints for every file not saved.
void sayWhyKept(const std::string& path, const AccessList& old, DWORD error) {
    std::cerr << "ridgescan: " << path << " is kept as it is: ";
    if (!old.known()) {
        std::cerr << "its permissions cannot be read (error " << error
                  << "), so they may keep it private, and a new one would have this folder's "
                     "instead. Let this account read its permissions, or move it away, and the "
                     "next capture replaces it.\n";
    } else {
        std::cerr << "its permissions keep it private (they do not inherit from the folder), and "
                     "they cannot be given to a new one here (error "
                  << error
                  << (error == ERROR_ACCESS_DENIED
                          ? ": a file server's share that grants Change, not Full Control, "
                            "refuses that"
                          : "")
                  << "). Move it away, or capture into a folder of your own.\n";
    }
}

// A file at `path` that stays unwritable: read-only, or a folder.
bool isLasting(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0;
}

// What another program's handle on the file answers: a virus scanner, the search indexer or a
// sync client opens each new file for a moment without delete sharing, and meanwhile the file
// can be neither moved nor removed, nor another file moved over it.
bool heldByAnother(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION;
}

// Whether another program holds the file at `path` open without delete sharing right now: one
// that asks for nothing but deletion, and shares everything, is refused only then.
bool heldNow(const std::string& path) {
    const HANDLE probe =
        CreateFileA(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// Runs `step` (true when done, else with the error in GetLastError) until it is done, tried
// again every few milliseconds while another program holds one of `paths`. The wait is counted
// by what the holders do: it ends when one file has been held without a break for two seconds
// (a program holding it for good, such as an image viewer), however many short holds came
// before, so that a scanner, the indexer and a sync client taking turns on a file cost nothing,
// however slow the machine. Failures that no hold explains (a folder this user may not write
// answers as a hold does) get the same two seconds; programs taking turns on a file for half a
// minute hold it for good too.
template <typename Step>
bool retryWhileHeld(Step step, std::initializer_list<const std::string*> paths) {
    constexpr ULONGLONG kLongestHoldMs = 2000;
    constexpr ULONGLONG kLongestWaitMs = 30000;
    constexpr DWORD kLongestPauseMs = 16;
    const ULONGLONG start = file_access::ticks();
    // Since when each file has been held, and since when failures have had no hold to explain
    // them; 0 while not so.
    std::vector<ULONGLONG> heldSince(paths.size(), 0);
    ULONGLONG unexplainedSince = 0;
    for (DWORD pause = 1;; pause = std::min(2 * pause, kLongestPauseMs)) {
        if (step()) {
            return true;
        }
        const DWORD error = GetLastError();
        if (!heldByAnother(error)) {
            return false;
        }
        const ULONGLONG now = file_access::ticks();
        bool anyHeld = false;
        std::size_t i = 0;
        for (const std::string* path : paths) {
            const bool held = heldNow(*path);
            heldSince[i] = held ? (heldSince[i] != 0 ? heldSince[i] : now) : 0;
            anyHeld = anyHeld || held;
            if (held && now - heldSince[i] >= kLongestHoldMs) {
                SetLastError(error);
                return false;
            }
            ++i;
        }
        unexplainedSince = anyHeld ? 0 : (unexplainedSince != 0 ? unexplainedSince : now);
        if ((unexplainedSince != 0 && now - unexplainedSince >= kLongestHoldMs) ||
            now - start >= kLongestWaitMs) {
            SetLastError(error);
            return false;
        }
        file_access::pause(pause);
    }
}

}  // namespace

struct OpenFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

void DiscardFile::operator()(OpenFile* file) const {
    if (file->handle != INVALID_HANDLE_VALUE) {
        CloseHandle(file->handle);
    }
    delete file;  // NOLINT(cppcoreguidelines-owning-memory): the File's own deleter
}

namespace {

// Undoes a new file made to replace one that may be private, which stays as it is: the new one
// goes (with the retries every removal has), and the user is told why.
CreateResult keepOlder(HANDLE created, const std::string& path, const std::string& accessOf,
                       const AccessList& old, DWORD error) {
    CloseHandle(created);
    remove(path);
    sayWhyKept(accessOf, old, error);
    SetLastError(ERROR_ACCESS_DENIED);
    return CreateResult::Failed;
}

}  // namespace

CreateResult createNew(const std::string& path, const std::string& accessOf, File& file) {
    file.reset();
    // CREATE_NEW fails on anything already at `path`, a link included. Delete sharing lets this
    // handle stay open while the file is moved into place; a cleaner, which opens a file
    // sharing nothing, cannot open it while it is. Only carrying an older file's access list
    // needs more than writing (WRITE_DAC): a file server's share that grants "Change" refuses
    // every open that asks for it, so no other file asks.
    std::optional<AccessList> old;
    if (!accessOf.empty() && isPlainFile(accessOf)) {
        old.emplace(accessOf);
    }
    HANDLE created = file_access::createNew(path.c_str(), GENERIC_WRITE | (old ? WRITE_DAC : 0));
    if (created == INVALID_HANDLE_VALUE && old && GetLastError() == ERROR_ACCESS_DENIED) {
        // Refused the right to set its list (a share that grants Change), or any new file here.
        created = file_access::createNew(path.c_str(), GENERIC_WRITE);
        if (created != INVALID_HANDLE_VALUE && old->mayBePrivate()) {
            return keepOlder(created, path, accessOf, *old, ERROR_ACCESS_DENIED);
        }
        // Over a file whose list inherits from the folder: saved with the list its folder
        // gives it, as a first file would be.
        old.reset();
    }
    if (created == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateResult::NameTaken
                                                                           : CreateResult::Failed;
    }
    // A file its user kept private is never replaced by one that the folder's list lets others
    // read: where its list cannot be carried over, the new file goes and the old one stays.
    if (old) {
        const DWORD error = old->giveTo(created);
        if (error != ERROR_SUCCESS && old->mayBePrivate()) {
            return keepOlder(created, path, accessOf, *old, error);
        }
    }
    file.reset(new OpenFile{created});  // NOLINT(cppcoreguidelines-owning-memory): the File's
    return CreateResult::Created;
}

bool writeAll(OpenFile& file, const std::uint8_t* bytes, std::size_t count) {
    constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
    while (count > 0) {
        const auto chunk = static_cast<DWORD>(std::min(count, kMaxChunk));
        DWORD written = 0;
        if (!WriteFile(file.handle, bytes, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes += written;
        count -= written;
    }
    return true;
}

bool sync(OpenFile& file) {
    return FlushFileBuffers(file.handle) != 0;
}

MoveResult move(OpenFile& /*file*/, const std::string& from, const std::string& to,
                Placing placing) {
    // The program's own handle shares deletion: what refuses a move is another program, or the
    // file at the name, and closing the file would change neither.
    const bool replace = placing == Placing::Replace;
    // A read-only file, or a folder, at the name stays so: no point in trying again.
    if (replace && isLasting(to)) {
        return MoveResult::Failed;
    }
    // Write-through: the move itself is on the disk when the call returns.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    bool taken = false;
    const bool moved = retryWhileHeld(
        [&] {
            if (MoveFileExA(from.c_str(), to.c_str(), flags) != 0) {
                return true;
            }
            const DWORD error = GetLastError();
            taken = !replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS);
            SetLastError(error);
            return false;
        },
        {&from, &to});
    if (moved) {
        return MoveResult::Moved;
    }
    return taken ? MoveResult::NameTaken : MoveResult::Failed;
}

void setFolderHoldPatience(std::chrono::milliseconds /*patience*/) {
    // No folder is held on Windows: a file is moved while it is open.
}

bool close(File& file) {
    if (!file) {
        return true;
    }
    const bool closed = CloseHandle(file->handle) != 0;
    file->handle = INVALID_HANDLE_VALUE;
    file.reset();
    return closed;
}

bool syncFolder(const std::string& /*folder*/) {
    // A write-through move and a folder's creation are on the disk once the call returns.
    return true;
}

std::string lastErrorText() {
    const DWORD error = GetLastError();
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, text, sizeof text, nullptr);
    std::string said(text, length);
    // The system's text ends with a line end and often a full stop, which a line of its own
    // would repeat.
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ' ||
                             said.back() == '.')) {
        said.pop_back();
    }
    return said.empty() ? "error " + std::to_string(error) : said;
}

void remove(const std::string& path) {
    // Held by another program, it goes once that one lets go; one that holds it for good leaves
    // it to the next start's cleanup.
    retryWhileHeld([&] { return DeleteFileA(path.c_str()) != 0; }, {&path});
}

void settleAside(const std::string& path) {
    // Windows replaces in one step, so only a folder last written elsewhere (a FAT stick from a
    // Linux machine) can hold an aside file.
    const std::string aside = asideName(path);
    if (!isPlainFile(aside)) {
        return;
    }
    // Its name back where nothing has it: a move without MOVEFILE_REPLACE_EXISTING replaces
    // nothing. Where a file has the name, that one is the newer.
    if (MoveFileExA(aside.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) == 0 &&
        isPlainFile(path)) {
        remove(aside);
    }
}

void removeStaleLock(const std::string& folder) {
    // No hold takes a lock file on Windows: only a folder last written elsewhere (a FAT stick
    // from a Linux machine) can hold one.
    removeIfUnused(lockName(folder));
}

void removeIfUnused(const std::string& path) {
    if (!isPlainFile(path)) {
        return;
    }
    // Sharing nothing, the open fails while any other handle is open on the file, such as the
    // handle of an instance that is writing it; once open, nothing else can open it before it
    // is deleted on close.
    const HANDLE file =
        CreateFileA(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
}

}  // namespace native_file
