#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

// One binary output file, opened (created or truncated) on construction. A file that cannot be
// opened, written or closed is reported once, as its bare path on a line of standard output;
// after that every operation does nothing. Callers never check a result.
class OutputFile {
  public:
    explicit OutputFile(std::string path);
    ~OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const std::uint8_t* bytes, std::size_t count);
    void close();

  private:
    void reportFailure();

    std::string path_;
    std::unique_ptr<std::ofstream> stream_;
    bool reported_ = false;
};
