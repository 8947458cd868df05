#include "output/output_file.h"

#include <iostream>
#include <random>

namespace {

std::uint64_t randomValue() {
    static std::random_device source;
    return std::uint64_t{source()} << 32 | source();
}

}  // namespace

std::string temporaryName(const std::string& path, std::uint64_t random) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name = path + ".0123456789abcdef.tmp";
    for (std::size_t i = 0; i < 16; ++i) {
        name[path.size() + 16 - i] = kDigits[(random >> (4 * i)) & 0xf];
    }
    return name;
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    // The name cannot be guessed in advance, and whatever was put at it anyway is never opened:
    // another name is tried instead.
    constexpr int kAttempts = 16;
    for (int attempt = 0; attempt < kAttempts && file_ == native_file::kNoFile; ++attempt) {
        temporary_ = temporaryName(path_, randomValue());
        bool exists = false;
        file_ = native_file::createNew(temporary_, exists);
        if (file_ == native_file::kNoFile && !exists) {
            break;
        }
    }
    if (file_ == native_file::kNoFile) {
        temporary_.clear();
        fail();
    }
}

OutputFile::~OutputFile() {
    if (file_ != native_file::kNoFile) {
        native_file::close(file_);
        native_file::remove(temporary_);
    }
}

void OutputFile::write(const std::uint8_t* bytes, std::size_t count) {
    if (file_ == native_file::kNoFile || count == 0) {
        return;
    }
    if (!native_file::writeAll(file_, bytes, count)) {
        fail();
    }
}

void OutputFile::close() {
    if (file_ == native_file::kNoFile) {
        return;  // failed already, or closed
    }
    const bool closed = native_file::close(file_);
    file_ = native_file::kNoFile;
    if (!closed || !native_file::replace(temporary_, path_)) {
        fail();
    }
    temporary_.clear();
}

void OutputFile::fail() {
    if (file_ != native_file::kNoFile) {
        native_file::close(file_);
        file_ = native_file::kNoFile;
    }
    if (!temporary_.empty()) {
        native_file::remove(temporary_);
        temporary_.clear();
    }
    if (!failed_) {
        failed_ = true;
        std::cout << path_ << "\n" << std::flush;
    }
}
