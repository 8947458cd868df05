// An output file written through a buffer: a capture's small writes (a PNG's chunks, a raw
// file's rows) reach the system in large ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "output/output_file.h"

class BufferedOutput {
  public:
    explicit BufferedOutput(OutputFile& file, std::size_t size = 256 * 1024) : file_(file) {
        buffer_.reserve(size);
    }

    void write(const std::uint8_t* bytes, std::size_t count) {
        if (buffer_.size() + count > buffer_.capacity()) {
            flush();
            if (count >= buffer_.capacity()) {
                file_.write(bytes, count);
                return;
            }
        }
        buffer_.insert(buffer_.end(), bytes, bytes + count);
    }

    // Everything written so far goes to the file.
    void flush() {
        file_.write(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

  private:
    OutputFile& file_;
    std::vector<std::uint8_t> buffer_;
};
