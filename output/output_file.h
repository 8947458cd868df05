#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "output/native_file.h"

// One binary output file that appears whole or not at all. It is written under a temporary name
// beside its real one (the real name, a dot, 16 random hexadecimal digits and ".tmp"), created
// exclusively, and moved over the real name when it is closed, replacing whatever was there. A
// file that cannot be created, written, closed or moved into place is reported once, as the bare
// real path on a line of standard output; its temporary file is removed and every further
// operation does nothing. Callers never check a result.
class OutputFile {
  public:
    explicit OutputFile(std::string path);
    // Discards the temporary file of a file that was never closed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const std::uint8_t* bytes, std::size_t count);
    // Closes the file and moves it into place. Later calls do nothing.
    void close();

  private:
    void fail();

    std::string path_;
    std::string temporary_;
    native_file::Handle file_ = native_file::kNoFile;
    bool failed_ = false;
};

// The temporary name used for `path` with the given random value.
std::string temporaryName(const std::string& path, std::uint64_t random);
