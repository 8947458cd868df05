#include "output/output_file.h"

#include <algorithm>
#include <iostream>

OutputFile::OutputFile(std::string path)
    : path_(std::move(path)), stream_(std::make_unique<std::ofstream>()) {
    // The standard stream opens without share restrictions, so other processes can still read
    // or write the file while it is open.
    stream_->open(path_, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!*stream_) {
        reportFailure();
    }
}

void OutputFile::write(const std::uint8_t* bytes, std::size_t count) {
    if (!*stream_) {
        return;
    }
    // Chunked so that a huge count never overflows the stream's signed size type.
    constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
    while (count > 0 && *stream_) {
        const std::size_t chunk = std::min(count, kMaxChunk);
        stream_->write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(chunk));
        bytes += chunk;
        count -= chunk;
    }
    if (!*stream_) {
        reportFailure();
    }
}

void OutputFile::close() {
    if (!stream_->is_open()) {
        stream_->setstate(std::ios::failbit);
        return;
    }
    stream_->close();  // flushes; sets failbit when the flush or the close fails
    if (!*stream_) {
        reportFailure();
    }
}

void OutputFile::reportFailure() {
    if (reported_) {
        return;
    }
    reported_ = true;
    std::cout << path_ << "\n" << std::flush;
}
