/*
 * Sets up and checks what tests work on: folders, program copies, text, file names and bitmaps.
 * The two regex calls share one process-wide cache of compiled patterns and one way of handing
 * back groups, and the temporary-name test is built on them. The folder walk in turn uses that
 * name test as its filter. The bitmap writer and reader mirror each other, so gray values packed
 * by one come back unchanged from the other.
 */
#include "tests/test_support.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ios>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

// Taken by value because mkdtemp overwrites the trailing X's in the buffer with the name it chose;
// the same buffer is then the result.
std::filesystem::path ScratchDir::mkdtempChecked(std::string pattern) {
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

void reportSkipped(const std::string& what, const std::string& why) {
    std::printf("skipped: %s (%s)\n", what.c_str(), why.c_str());
    const char* log = std::getenv("RIDGESCAN_SKIPPED_LOG");
    // Unset and empty both mean no log. Append mode keeps the lines of earlier skips, and the
    // temporary stream closes, and so flushes, at the end of the statement.
    if (log != nullptr && *log != '\0') {
        std::ofstream(log, std::ios::app) << what << " skipped: " << why << "\n";
    }
}

std::filesystem::path copyForEveryone(const std::filesystem::path& program,
                                      const std::filesystem::path& parent) {
    namespace fs = std::filesystem;
    const fs::path folder = ScratchDir::mkdtempChecked((parent / "program-XXXXXX").string());
    // mkdtemp makes a folder only its owner may enter, so it is widened to 0755 here, as is
    // "platform" below. The files' own modes are not widened.
    const auto everyone = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(folder, everyone);
    const fs::path copy = folder / program.filename();
    fs::copy_file(program, copy);
    const fs::path libraries = program.parent_path() / "platform";
    if (fs::is_directory(libraries)) {
        fs::create_directory(folder / "platform");
        fs::permissions(folder / "platform", everyone);
        for (const auto& entry : fs::directory_iterator(libraries)) {
            if (entry.path().filename().string().starts_with("lib")) {
                // Links are copied as links, so a library name that is a relative link to its
                // neighbour resolves within the new folder.
                fs::copy(entry.path(), folder / "platform" / entry.path().filename(),
                         fs::copy_options::copy_symlinks);
            }
        }
    }
    return copy;
}

namespace {

// The compiled pattern; tests may match from several threads.
const std::regex& compiled(const std::string& pattern) {
    // The lock covers lookup and insertion only. The returned reference stays good after it is
    // released, since a std::map never moves its elements and nothing is erased here. A malformed
    // pattern throws from std::regex before anything is stored.
    static std::mutex lock;
    static std::map<std::string, std::regex> patterns;
    const std::lock_guard<std::mutex> held(lock);
    auto found = patterns.find(pattern);
    if (found == patterns.end()) {
        found = patterns.emplace(pattern, std::regex(pattern)).first;
    }
    return found->second;
}

// Copies the text out, because an smatch only points into the searched string. After a failed
// match the list ends up empty; a group that took no part gives an empty string, so later groups
// keep their index.
void keepGroups(const std::smatch& match, std::vector<std::string>* groups) {
    if (groups != nullptr) {
        groups->clear();
        for (const auto& group : match) {
            groups->push_back(group.str());
        }
    }
}

// `from` must not be empty, or `at` would never advance. The search resumes after each match in
// the source and never looks at inserted text, which is why "\n" can become "\r\n" without
// looping.
std::string replaceAll(const std::string& text, const std::string& from, const std::string& to) {
    std::string result;
    std::size_t at = 0;
    for (std::size_t found = text.find(from); found != std::string::npos;
         found = text.find(from, at)) {
        result.append(text, at, found - at).append(to);
        at = found + from.size();
    }
    return result.append(text, at);
}

}  // namespace

bool regexMatch(const std::string& text, const std::string& pattern,
                std::vector<std::string>* groups) {
    std::smatch match;
    const bool matched = std::regex_match(text, match, compiled(pattern));
    keepGroups(match, groups);
    return matched;
}

bool regexSearch(const std::string& text, const std::string& pattern,
                 std::vector<std::string>* groups) {
    std::smatch match;
    const bool found = std::regex_search(text, match, compiled(pattern));
    keepGroups(match, groups);
    return found;
}

std::string regexEscape(const std::string& text) {
    static const std::string kSpecial = R"(.*+?()[]{}|^$\)";
    std::string escaped;
    for (const char c : text) {
        if (kSpecial.find(c) != std::string::npos) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

std::string plainLineEnds(const std::string& text) {
    return replaceAll(text, "\r\n", "\n");
}

// Expects plain line ends: a "\r\n" already in the text would become "\r\r\n".
std::string windowsLineEnds(const std::string& text) {
    return replaceAll(text, "\n", "\r\n");
}

bool isTemporaryName(const std::string& name) {
    // The dump's (beside it) and a capture's (in data/).
    return regexMatch(name, R"(~rs([0-9a-f]{4}|[0-9a-f]{16})\.tmp)");
}

// Lists one level, subfolders included, and throws if `dir` cannot be read. Sorting is needed
// because directory order is unspecified.
std::vector<std::string> namesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::filesystem::path> temporaryFilesIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    // The error_code forms keep this from throwing on a missing or unreadable folder: the walk
    // stops and what was found so far is returned, in no set order.
    for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        if (isTemporaryName(it->path().filename().string())) {
            found.push_back(it->path());
        }
    }
    return found;
}

std::vector<std::uint8_t> bitmapFile(const std::vector<std::uint8_t>& gray, std::uint32_t width,
                                     std::uint32_t height) {
    // width % 4 is exactly the padding, as 3w + w % 4 is always a multiple of 4: width 5 gives 15
    // + 1 = 16, width 2 gives 6 + 2 = 8.
    const std::uint32_t rowBytes = 3 * width + width % 4;
    const std::uint32_t imageSize = rowBytes * height;
    std::vector<std::uint8_t> file;
    // Appends the low `bytes` bytes of the value, lowest first, so put(54, 4) writes 54, 0, 0, 0.
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            file.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    file = {'B', 'M'};
    // 54 is the 14-byte file header plus the 40-byte info header; it is also the offset of the
    // first pixel, written below.
    put(54 + imageSize, 4);
    put(0, 4);  // reserved
    put(54, 4);
    put(40, 4);
    put(width, 4);
    put(height, 4);
    put(1, 2);   // planes
    put(24, 2);  // bits per pixel
    put(0, 4);   // no compression
    put(imageSize, 4);
    for (int field = 0; field < 4; ++field) {
        put(0, 4);  // the two resolutions and the two colour counts
    }
    for (std::uint32_t row = 0; row < height; ++row) {
        for (std::uint32_t col = 0; col < width; ++col) {
            file.insert(file.end(), 3, gray.at(std::size_t{row} * width + col));
        }
        file.insert(file.end(), width % 4, 0);
    }
    return file;
}

std::vector<std::uint8_t> bitmapGray(const std::vector<std::uint8_t>& file) {
    const std::uint32_t width = le32(file, 18);
    const std::uint32_t height = le32(file, 22);
    const std::size_t rowBytes = 3 * std::size_t{width} + width % 4;
    // This must come before the loops, which index without bounds checks. A file too short to hold
    // the two sizes has already thrown in le32.
    if (file.size() != 54 + rowBytes * height) {
        throw std::runtime_error("bitmap length does not match its width and height");
    }
    std::vector<std::uint8_t> gray;
    for (std::size_t row = 0; row < height; ++row) {
        const std::size_t start = 54 + row * rowBytes;
        for (std::size_t col = 0; col < width; ++col) {
            const std::uint8_t b = file[start + 3 * col];
            if (file[start + 3 * col + 1] != b || file[start + 3 * col + 2] != b) {
                throw std::runtime_error("pixel is not gray");
            }
            gray.push_back(b);
        }
        for (std::size_t pad = 3 * width; pad < rowBytes; ++pad) {
            if (file[start + pad] != 0) {
                throw std::runtime_error("row padding is not zero");
            }
        }
    }
    return gray;
}

std::vector<std::string> indentedBlocks(const std::filesystem::path& document) {
    std::ifstream in(document);
    std::vector<std::string> blocks;
    bool open = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("    ")) {
            if (!open) {
                blocks.emplace_back();
            }
            blocks.back() += line.substr(4) + "\n";
            open = true;
        } else if (!line.empty() || !open) {
            open = false;
        }
    }
    return blocks;
}

}  // namespace test_support
