#pragma once

#include <cstdint>

// One entry of the bitmap record: red, green, blue, alpha, in that order in memory.
struct RgbaPixel {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;

    bool operator==(const RgbaPixel&) const = default;
};
