#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "output/native_file.h"

// One binary output file that appears whole or not at all, and stays on the disk once closed. It
// is written under a temporary name beside its real one and no longer than it (temporaryName),
// created exclusively; closing it puts its bytes on the disk,
// moves it to its real name and puts that name on the disk. A file that cannot be created,
// written, synced, closed or moved into place is reported once, as a bare path on a line of
// standard output: the name it failed under (the real one, or the numbered one it was being
// moved to or was put at); its temporary file is removed and every further operation does
// nothing. Callers never check a result.
class OutputFile {
  public:
    // What becomes of a file already at the real name.
    enum class Existing {
        Replace,  // it is replaced; the new file takes its access rights
        Keep,     // it stays; the new file takes the first free numbered name (numberedName)
        Refuse,   // it stays, and the new file is not saved: its name is its own or none
    };
    // Who says that the file was not saved: the bare path on standard output, or the caller,
    // from failure().
    enum class Report { StandardOutput, Caller };
    // Whether closing puts the file's name on the disk (its folder synced), or the caller does,
    // once for many files (native_file::syncFolder) before it counts any of them saved.
    enum class FolderSync { OnClose, Caller };

    explicit OutputFile(std::string path, Existing existing = Existing::Replace,
                        Report report = Report::StandardOutput,
                        FolderSync folderSync = FolderSync::OnClose);
    // Discards the temporary file of a file that was never closed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const std::uint8_t* bytes, std::size_t count);
    // Puts the file on the disk under its real name. Later calls do nothing.
    void close();

    // Once closed: whether the file is whole on the disk under its name, and that name (the
    // numbered one where the real name was taken), or, where it failed, the name it was
    // reported under.
    bool saved() const { return saved_; }
    const std::string& name() const { return name_; }
    // Where it failed, why, in the system's words.
    const std::string& failure() const { return failure_; }
    // Where it failed because another file had its name (Existing::Refuse).
    bool nameTaken() const { return nameTaken_; }

  private:
    // Reports `name` (once) and discards what is not in place yet; `why` is the system's last
    // error unless given.
    void fail(const std::string& name, std::string why = {});
    // Moves the temporary file to its real name, or to the first free numbered one.
    native_file::MoveResult moveIntoPlace(std::string& placed);

    std::string path_;
    Existing existing_;
    Report report_;
    FolderSync folderSync_;
    std::string failure_;
    std::string temporary_;
    native_file::File file_;
    bool failed_ = false;
    bool saved_ = false;
    bool nameTaken_ = false;
    std::string name_;
};

// Where a file was written: whether it was saved, and under which name (see OutputFile::name).
struct SavedFile {
    bool saved = false;
    std::string name;
};

// Reports a file as not saved: its bare path on a line of standard output, flushed. Every
// failure of an output file is reported so, once.
void reportNotSaved(const std::string& path);

// The temporary name used for `path` with the given random value, in the same folder: "~rs",
// lowercase hexadecimal digits of `random` and ".tmp". It has as many digits as fit in the
// length of the real name's last part, from 4 (for "rawData.bin") to 16 (for every capture's
// name), so that a folder that can hold the real name's path can hold the temporary's: Windows
// limits a whole path to 260 characters.
std::string temporaryName(const std::string& path, std::uint64_t random);

// The temporary name for `path` with a new random value.
std::string freshTemporaryName(const std::string& path);

// The number of digits in the temporary name of a file whose name (no folder) is `length`
// characters long.
std::size_t temporaryDigits(std::size_t length);

// `path` with "-n" before its extension: data/a.1.bmp becomes data/a.1-2.bmp for n = 2.
std::string numberedName(const std::string& path, unsigned n);

// Removes, in `folder`, the temporary files of output files unless a running instance is writing
// them: those named by temporaryName with `digits` digits, and those of earlier versions, the
// real name (a bare name that `isRealName` accepts), a dot, 16 digits and ".tmp". Nothing else
// is touched.
void removeStaleTemporaries(const std::string& folder, std::size_t digits,
                            bool (*isRealName)(const std::string&));
