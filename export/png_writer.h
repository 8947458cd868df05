// An 8-bit gray PNG written row by row into an output file, compressed by zlib.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

class BufferedOutput;

// A density in pixels per metre, as the pHYs chunk holds it, in each direction.
struct PixelsPerMetre {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    bool operator==(const PixelsPerMetre&) const = default;
};

// Pixels per inch as pixels per metre, rounded to the nearest.
std::uint32_t pixelsPerMetre(std::uint32_t ppi);

class PngWriter {
  public:
    // Writes the signature and the headers at once; `density` goes into pHYs where given.
    PngWriter(BufferedOutput& file, std::uint32_t width, std::uint32_t height,
              std::optional<PixelsPerMetre> density);
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // One row of `width` gray values, top row first; false where zlib fails.
    bool writeRow(const std::uint8_t* gray);
    // The rest of the image and the end; false where zlib fails. Call once, after every row.
    bool finish();

  private:
    bool deflateSome(int flush);
    void chunk(const char* type, const std::uint8_t* data, std::size_t size);

    BufferedOutput& file_;
    std::uint32_t width_;
    z_stream stream_{};
    bool ready_ = false;
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> filtered_;  // a row as PNG's filter makes it, its type first
};

// What a PNG's headers say, as far as deciding whether it is the one we would make: its size,
// depth and colour type, and its density where it has a pHYs chunk before its image data.
struct PngHeaders {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool gray8 = false;
    std::optional<PixelsPerMetre> density;
    bool ended = false;  // it ends in an IEND chunk
};

// The headers of the PNG at `path`, or none where it is not one we could have written.
std::optional<PngHeaders> readPngHeaders(const std::string& path);
