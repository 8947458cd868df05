#include "output/output_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "output/native_file.h"

namespace {

constexpr std::string_view kTemporaryPrefix = "~rs";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kFewestDigits = 4;
constexpr std::size_t kMostDigits = 16;
// Earlier versions' temporary names: the real name, a dot, 16 digits, ".tmp".
constexpr std::size_t kOldDigits = 16;

// Numbered names tried for one file before it is reported as not saved: far more than captures
// saved in one millisecond, few enough that a clock that stands still cannot stall a run.
constexpr unsigned kMaxNumberedNames = 100000;

std::uint64_t randomValue() {
    static std::random_device source;
    return std::uint64_t{source()} << 32 | source();
}

bool isLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool allLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), isLowerHex);
}

// A temporary name this version writes, with `digits` digits.
bool isTemporaryName(std::string_view name, std::size_t digits) {
    return name.size() == kTemporaryPrefix.size() + digits + kTemporarySuffix.size() &&
           name.starts_with(kTemporaryPrefix) && name.ends_with(kTemporarySuffix) &&
           allLowerHex(name.substr(kTemporaryPrefix.size(), digits));
}

// A temporary name an earlier version wrote for a real name that `isRealName` accepts.
bool isOldTemporaryName(const std::string& name, bool (*isRealName)(const std::string&)) {
    const std::size_t tail = 1 + kOldDigits + kTemporarySuffix.size();
    if (name.size() <= tail || !name.ends_with(kTemporarySuffix) ||
        name[name.size() - tail] != '.') {
        return false;
    }
    const std::string_view digits(name.data() + name.size() - tail + 1, kOldDigits);
    return allLowerHex(digits) && isRealName(name.substr(0, name.size() - tail));
}

}  // namespace

std::size_t temporaryDigits(std::size_t length) {
    const std::size_t fixed = kTemporaryPrefix.size() + kTemporarySuffix.size();
    const std::size_t room = length > fixed ? length - fixed : 0;
    return std::clamp(room, kFewestDigits, kMostDigits);
}

std::string temporaryName(const std::string& path, std::uint64_t random) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t digits = temporaryDigits(path.size() - nameStart);
    std::string name = path.substr(0, nameStart);
    name += kTemporaryPrefix;
    for (std::size_t i = digits; i-- > 0;) {
        name += kDigits[(random >> (4 * i)) & 0xf];
    }
    name += kTemporarySuffix;
    return name;
}

std::string freshTemporaryName(const std::string& path) {
    return temporaryName(path, randomValue());
}

std::string numberedName(const std::string& path, unsigned n) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::size_t at = hasExtension ? dot : path.size();
    return path.substr(0, at) + "-" + std::to_string(n) + path.substr(at);
}

OutputFile::OutputFile(std::string path, Existing existing, Report report, FolderSync folderSync)
    : path_(std::move(path)), existing_(existing), report_(report), folderSync_(folderSync) {
    // A replaced file's access rights are on the new one before its first byte.
    const std::string accessOf = existing_ == Existing::Replace ? path_ : std::string();
    // The name cannot be guessed in advance, and whatever was put at it anyway is never opened:
    // another name is tried instead.
    constexpr int kAttempts = 16;
    auto result = native_file::CreateResult::NameTaken;
    for (int attempt = 0; attempt < kAttempts && result != native_file::CreateResult::Created &&
                          result != native_file::CreateResult::Failed;
         ++attempt) {
        temporary_ = freshTemporaryName(path_);
        result = native_file::createNew(temporary_, accessOf, file_);
    }
    if (result != native_file::CreateResult::Created) {
        temporary_.clear();
        fail(path_);
    }
}

OutputFile::~OutputFile() {
    if (file_) {
        native_file::close(file_);
        native_file::remove(temporary_);
    }
}

void OutputFile::write(const std::uint8_t* bytes, std::size_t count) {
    if (!file_ || count == 0) {
        return;
    }
    if (!native_file::writeAll(*file_, bytes, count)) {
        fail(path_);
    }
}

native_file::MoveResult OutputFile::moveIntoPlace(std::string& placed) {
    if (existing_ == Existing::Replace) {
        placed = path_;
        return native_file::move(*file_, temporary_, path_, native_file::Placing::Replace);
    }
    if (existing_ == Existing::Refuse) {
        placed = path_;
        return native_file::move(*file_, temporary_, path_, native_file::Placing::KeepExisting);
    }
    auto result = native_file::MoveResult::NameTaken;
    for (unsigned n = 1; n <= kMaxNumberedNames && result == native_file::MoveResult::NameTaken;
         ++n) {
        placed = n == 1 ? path_ : numberedName(path_, n);
        result = native_file::move(*file_, temporary_, placed, native_file::Placing::KeepExisting);
    }
    if (result == native_file::MoveResult::NameTaken) {
        placed = path_;  // every name was taken: the capture's own name is the one to report
    }
    return result;
}

void OutputFile::close() {
    if (!file_) {
        return;  // failed already, or closed
    }
    // The bytes are on the disk before the name points at them, and the file stays held against
    // another instance's cleaner until it has its name.
    if (!native_file::sync(*file_)) {
        fail(path_);
        return;
    }
    std::string placed;
    const native_file::MoveResult moved = moveIntoPlace(placed);
    if (moved == native_file::MoveResult::NameTaken) {
        nameTaken_ = true;
        fail(placed, "another file has that name");
        return;
    }
    if (moved != native_file::MoveResult::Moved) {
        fail(placed);
        return;
    }
    temporary_.clear();
    const bool closed = native_file::close(file_);
    // The file is whole under its name; it is reported all the same, under that name, if the
    // name may not survive a power cut.
    if (!closed || (folderSync_ == FolderSync::OnClose &&
                    !native_file::syncFolder(native_file::folderOf(placed)))) {
        fail(placed);
        return;
    }
    saved_ = true;
    name_ = placed;
}

void OutputFile::fail(const std::string& name, std::string why) {
    // Before the cleanup below, which may set the system's last error anew.
    if (!failed_) {
        failure_ = why.empty() ? native_file::lastErrorText() : std::move(why);
    }
    native_file::close(file_);
    if (!temporary_.empty()) {
        native_file::remove(temporary_);
        temporary_.clear();
    }
    if (!failed_) {
        failed_ = true;
        name_ = name;
        if (report_ == Report::StandardOutput) {
            reportNotSaved(name);
        }
    }
}

void reportNotSaved(const std::string& path) {
    std::cout << path << "\n" << std::flush;
}

void removeStaleTemporaries(const std::string& folder, std::size_t digits,
                            bool (*isRealName)(const std::string&)) {
    // Listed first, removed after: removing while iterating may skip names.
    std::vector<std::string> stale;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (isTemporaryName(name, digits) || isOldTemporaryName(name, isRealName)) {
            stale.push_back(folder);
            stale.back().append("/").append(name);
        }
    }
    for (const std::string& path : stale) {
        native_file::removeIfUnused(path);
    }
}
