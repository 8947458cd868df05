#include "tests/test_support.h"

#include <stdlib.h>

#include <cstdio>
#include <regex>
#include <stdexcept>

namespace test_support {

std::filesystem::path ScratchDir::mkdtempChecked(std::string pattern) {
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

void reportSkipped(const std::string& what, const std::string& why) {
    std::printf("skipped: %s (%s)\n", what.c_str(), why.c_str());
    const char* log = std::getenv("RIDGESCAN_SKIPPED_LOG");
    if (log != nullptr && *log != '\0') {
        std::ofstream(log, std::ios::app) << what << " skipped: " << why << "\n";
    }
}

std::filesystem::path copyForEveryone(const std::filesystem::path& program,
                                      const std::filesystem::path& parent) {
    namespace fs = std::filesystem;
    const fs::path folder = ScratchDir::mkdtempChecked((parent / "program-XXXXXX").string());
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
                fs::copy(entry.path(), folder / "platform" / entry.path().filename(),
                         fs::copy_options::copy_symlinks);
            }
        }
    }
    return copy;
}

bool isTemporaryName(const std::string& name) {
    // The dump's (beside it) and a capture's (in data/).
    static const std::regex kTemporary(R"(~rs([0-9a-f]{4}|[0-9a-f]{16})\.tmp)");
    return std::regex_match(name, kTemporary);
}

std::vector<std::filesystem::path> temporaryFilesIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        if (isTemporaryName(it->path().filename().string())) {
            found.push_back(it->path());
        }
    }
    return found;
}

std::vector<std::uint8_t> bitmapGray(const std::vector<std::uint8_t>& file) {
    const std::uint32_t width = le32(file, 18);
    const std::uint32_t height = le32(file, 22);
    const std::size_t rowBytes = 3 * std::size_t{width} + width % 4;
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

}  // namespace test_support
