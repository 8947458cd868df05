#pragma once

#include <cstddef>
#include <cstdint>

#include "output/rgba_pixel.h"

// Blue, green and red of `count` record pixels, three bytes each, from `out` on; returns the
// end. Nothing past the end is written.
std::uint8_t* putBgrRow(std::uint8_t* out, const RgbaPixel* pixels, std::size_t count);

// The same with plain integer code only. putBgrRow uses it where the processor has no byte
// shuffle, and for the pixels left over after the shuffled groups.
std::uint8_t* putBgrRowPortable(std::uint8_t* out, const RgbaPixel* pixels, std::size_t count);
