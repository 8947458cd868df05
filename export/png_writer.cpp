#include "export/png_writer.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "export/buffered_output.h"

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The image data is cut into chunks of this size as it comes out of zlib.
constexpr std::size_t kChunkSize = std::size_t{64} * 1024;

void put32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t get32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
           at[3];
}

}  // namespace

std::uint32_t pixelsPerMetre(std::uint32_t ppi) {
    // 1 inch = 0.0254 m exactly.
    return static_cast<std::uint32_t>((std::uint64_t{ppi} * 10000 + 127) / 254);
}

PngWriter::PngWriter(BufferedOutput& file, std::uint32_t width, std::uint32_t height,
                     std::optional<PixelsPerMetre> density)
    : file_(file), width_(width), out_(kChunkSize), filtered_(std::size_t{width} + 1) {
    file_.write(kSignature.data(), kSignature.size());
    std::array<std::uint8_t, 13> header{};
    put32(header.data(), width);
    put32(&header[4], height);
    header[8] = 8;  // bits a sample
    header[9] = 0;  // gray
    chunk("IHDR", header.data(), header.size());
    if (density) {
        std::array<std::uint8_t, 9> phys{};
        put32(phys.data(), density->x);
        put32(&phys[4], density->y);
        phys[8] = 1;  // the metre
        chunk("pHYs", phys.data(), phys.size());
    }
    // Each row as its differences from the pixel to its left (PNG's filter "Sub"), compressed as
    // runs: a finger's ridges leave little for a search of longer matches to find, and a blank
    // background is runs of zeros. As small as zlib's default search on the simulated sensor's
    // fingers, at a fifth of its time.
    ready_ = deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_RLE) == Z_OK;
    stream_.next_out = out_.data();
    stream_.avail_out = static_cast<uInt>(out_.size());
}

PngWriter::~PngWriter() {
    if (ready_) {
        deflateEnd(&stream_);
    }
}

void PngWriter::chunk(const char* type, const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, 8> head{};
    put32(head.data(), static_cast<std::uint32_t>(size));
    std::memcpy(&head[4], type, 4);
    uLong crc = crc32(0, &head[4], 4);
    if (size > 0) {
        crc = crc32(crc, data, static_cast<uInt>(size));  // given no data, zlib starts anew
    }
    std::array<std::uint8_t, 4> tail{};
    put32(tail.data(), static_cast<std::uint32_t>(crc));
    file_.write(head.data(), head.size());
    if (size > 0) {
        file_.write(data, size);
    }
    file_.write(tail.data(), tail.size());
}

bool PngWriter::deflateSome(int flush) {
    for (;;) {
        const int result = deflate(&stream_, flush);
        if (result == Z_STREAM_ERROR) {
            return false;
        }
        const bool full = stream_.avail_out == 0;
        if (full || (flush == Z_FINISH && result == Z_STREAM_END)) {
            const std::size_t size = out_.size() - stream_.avail_out;
            if (size > 0) {
                chunk("IDAT", out_.data(), size);
            }
            stream_.next_out = out_.data();
            stream_.avail_out = static_cast<uInt>(out_.size());
        }
        if (flush == Z_FINISH ? result == Z_STREAM_END : stream_.avail_in == 0 && !full) {
            return true;
        }
    }
}

bool PngWriter::writeRow(const std::uint8_t* gray) {
    if (!ready_) {
        return false;
    }
    constexpr std::uint8_t kSub = 1;
    filtered_[0] = kSub;
    std::uint8_t left = 0;
    for (std::uint32_t x = 0; x < width_; ++x) {
        filtered_[1 + x] = static_cast<std::uint8_t>(gray[x] - left);
        left = gray[x];
    }
    stream_.next_in = filtered_.data();
    stream_.avail_in = static_cast<uInt>(filtered_.size());
    return deflateSome(Z_NO_FLUSH);
}

bool PngWriter::finish() {
    if (!ready_ || !deflateSome(Z_FINISH)) {
        return false;
    }
    chunk("IEND", nullptr, 0);
    return true;
}

std::optional<PngHeaders> readPngHeaders(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // The signature, IHDR (8 + 13 + 4) and the next chunk's length and type.
    std::array<std::uint8_t, 8 + 25 + 8> start{};
    if (!file.read(reinterpret_cast<char*>(start.data()), start.size()) ||
        std::memcmp(start.data(), kSignature.data(), kSignature.size()) != 0 ||
        get32(&start[8]) != 13 || std::memcmp(&start[12], "IHDR", 4) != 0) {
        return std::nullopt;
    }
    PngHeaders headers;
    headers.width = get32(&start[16]);
    headers.height = get32(&start[20]);
    headers.gray8 =
        start[24] == 8 && start[25] == 0 && start[26] == 0 && start[27] == 0 && start[28] == 0;
    if (get32(&start[33]) == 9 && std::memcmp(&start[37], "pHYs", 4) == 0) {
        std::array<std::uint8_t, 9> phys{};
        if (!file.read(reinterpret_cast<char*>(phys.data()), phys.size())) {
            return std::nullopt;
        }
        if (phys[8] == 1) {
            headers.density = PixelsPerMetre{get32(phys.data()), get32(&phys[4])};
        }
    }
    std::array<std::uint8_t, 12> end{};
    file.seekg(-static_cast<std::streamoff>(end.size()), std::ios::end);
    static constexpr std::array<std::uint8_t, 12> kEnd = {0,   0,   0,    0,    'I',  'E',
                                                          'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    headers.ended = file.read(reinterpret_cast<char*>(end.data()), end.size()) && end == kEnd;
    return headers;
}
