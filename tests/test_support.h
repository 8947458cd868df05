#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// A fresh directory that is the working directory for the object's life.
class ScratchDir {
  public:
    ScratchDir() : ScratchDir(std::filesystem::temp_directory_path()) {}
    // One in the folder `parent`.
    explicit ScratchDir(const std::filesystem::path& parent)
        : previous_(std::filesystem::current_path()) {
        std::string pattern = (parent / "ridgescan-XXXXXX").string();
        path_ = mkdtempChecked(pattern);
        std::filesystem::current_path(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Makes a new folder from a mkdtemp pattern; throws if it cannot.
    static std::filesystem::path mkdtempChecked(std::string pattern);

  private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

// What the Windows program says on standard error before a capture when its console window is
// not in front: another window has the focus, or the window is a pseudo-console's hidden one.
inline constexpr const char* kFocusElsewhereLine =
    "ridgescan: another window has the focus, and Windows gives the sensor only to the window "
    "that has it: click this window, then touch the sensor.\n";
inline constexpr const char* kHiddenConsoleLine =
    "ridgescan: this terminal (Windows Terminal) cannot take the focus for ridgescan, and Windows "
    "gives the sensor only to the window that has it: type start cmd to open a classic console "
    "window, and run ridgescan there.\n";

// What the program writes to a standard stream while the object lives.
class StreamCapture {
  public:
    explicit StreamCapture(std::ostream& stream)
        : stream_(stream), old_(stream.rdbuf(buffer_.rdbuf())) {}
    ~StreamCapture() { stream_.rdbuf(old_); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;
    std::string text() const { return buffer_.str(); }

  private:
    std::ostringstream buffer_;
    std::ostream& stream_;
    std::streambuf* old_;
};

class CoutCapture : public StreamCapture {
  public:
    CoutCapture() : StreamCapture(std::cout) {}
};

class CerrCapture : public StreamCapture {
  public:
    CerrCapture() : StreamCapture(std::cerr) {}
};

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

inline std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes.at(at) | bytes.at(at + 1) << 8 |
                                      bytes.at(at + 2) << 16) |
           static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

inline std::uint16_t le16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

// The temporary files an output file is written under before it takes its real name, in `dir`
// and the folders below it.
std::vector<std::filesystem::path> temporaryFilesIn(const std::filesystem::path& dir);

// Files of `dir`, by name, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& dir);

// Whether `name` is such a temporary file's name, as the program makes them for its dump and its
// captures.
bool isTemporaryName(const std::string& name);

// Names, relative to the folder a run starts in, that its cleanup removes as the temporary files
// of stopped runs: this version's (4 digits beside the dump, 16 in data/) and earlier versions'
// (the real name, a dot, 16 digits, ".tmp").
inline const std::vector<std::string> kStaleTemporaryNames = {
    "~rs01ef.tmp",
    "data/~rs0123456789abcdef.tmp",
    "rawData.bin.0123456789abcdef.tmp",
    "data/ridgeScan_2026.12.15.9.0.15.733.bmp.fedcba9876543210.tmp",
    "records/~rs0123456789abcdef.tmp",
    // The lock files of holds a stop cut short.
    "~rs-lock",
    "data/~rs-lock",
    "records/~rs-lock",
};

// Names like them that are not the program's to remove, none of them a name it writes.
inline const std::vector<std::string> kNotOurTemporaryNames = {
    "~rs0123456789abcdef.tmp",           // a capture's, but beside the dump
    "data/~rs01ef.tmp",                  // the dump's, but in data
    "~RS01EF.tmp",                       // not our digits
    "~rs01eg.tmp",                       //
    "~rs01ef.tmp.bak",                   //
    "data/~rs0123456789abcde.tmp",       // fifteen
    "~rs01ef",                           //
    "rawData.bin.0123456789ABCDEF.tmp",  // not our digits
    "rawData.bin.0123456789abcde.tmp",   // fifteen
    "notes.txt.0123456789abcdef.tmp",    // another program's
    "notes.0123456789abcdef.tmp",        //
    "rawData.bin.tmp",
    "data/ridgeScan_x.bmp.0123456789abcdef.tmp",
    "data/ridgeScan_2026.12.15.9.0.15.733.bmp.tmp",
    "data/rawData.bin.0123456789abcdef.tmp",  // the dump lives beside data, not in it
    "data/notes.txt",
    "records/~rs01ef.tmp",  // the dump's, but in records
    "records/notes.json",
    "~rs-lock.bak",
    "data/~rs-locks",
};

// Says that `what` did not run, and why: on standard output, and as a line of the file that the
// test run names in RIDGESCAN_SKIPPED_LOG, which the run's closing lines list.
void reportSkipped(const std::string& what, const std::string& why);

// Copies the program at `program`, with the libraries in the folder "platform" beside it, into a
// new folder below `parent` that every user may enter and read; returns the copy's path. A build
// tree in a folder only its owner may enter (a home folder, root's) is out of another user's
// reach.
std::filesystem::path copyForEveryone(const std::filesystem::path& program,
                                      const std::filesystem::path& parent);

// Regular expressions (ECMAScript), each compiled once and kept. Only test_support.cpp builds
// std::regex's templates, which are slow to compile in every file that would use them.
// Whether all of `text` matches `pattern`; with `groups`, the match and its parenthesised parts.
bool regexMatch(const std::string& text, const std::string& pattern,
                std::vector<std::string>* groups = nullptr);
// Whether a part of `text` matches `pattern`; with `groups`, as above.
bool regexSearch(const std::string& text, const std::string& pattern,
                 std::vector<std::string>* groups = nullptr);
// `text` as a pattern that matches it alone.
std::string regexEscape(const std::string& text);

// Windows line ends made plain, and plain ones made Windows'.
std::string plainLineEnds(const std::string& text);
std::string windowsLineEnds(const std::string& text);

// The code blocks of a Markdown document: its runs of lines indented by four spaces, each with
// that indent taken off.
std::vector<std::string> indentedBlocks(const std::filesystem::path& document);

// The whole file a 24-bit bitmap of these gray values is, packed here on its own: the two
// headers, then the rows in the gray image's order, each blue, green, red per pixel and padded
// with zeros to a multiple of four bytes.
std::vector<std::uint8_t> bitmapFile(const std::vector<std::uint8_t>& gray, std::uint32_t width,
                                     std::uint32_t height);

// The gray values of a 24-bit bitmap, in the file's row order, checking that every pixel has
// equal blue, green and red and that the padding is zero.
std::vector<std::uint8_t> bitmapGray(const std::vector<std::uint8_t>& file);

}  // namespace test_support
