#pragma once

#include <cstddef>
#include <cstdint>

#include "output/rgba_pixel.h"

// The two conversions of a row of pixels that saving a capture spends its time in. Each has a
// portable form and, where the processor can move 16 bytes at once, a faster one; both give the
// same bytes.

// `count` gray values as opaque record pixels (red, green and blue the gray value, alpha 255).
void putGrayRow(RgbaPixel* dest, const std::uint8_t* gray, std::size_t count);
void putGrayRowPortable(RgbaPixel* dest, const std::uint8_t* gray, std::size_t count);
// The same, with the pixels sent to memory past the processor's caches where it can: for a
// record too large to still be in the cache when the writer reaches it, this saves reading every
// line of it from memory before overwriting it. Once the last such row is put, the caller calls
// finishRowsAroundCache before anything reads them.
void putGrayRowAroundCache(RgbaPixel* dest, const std::uint8_t* gray, std::size_t count);
void finishRowsAroundCache();

// Blue, green and red of `count` record pixels, three bytes each, from `out` on; returns the
// end. Nothing past the end is written. With `ahead`, the row to be read next, whose first
// `count` pixels are asked into the cache meanwhile.
std::uint8_t* putBgrRow(std::uint8_t* out, const RgbaPixel* pixels, std::size_t count,
                        const RgbaPixel* ahead);
std::uint8_t* putBgrRow(std::uint8_t* out, const RgbaPixel* pixels, std::size_t count);
std::uint8_t* putBgrRowPortable(std::uint8_t* out, const RgbaPixel* pixels, std::size_t count);

// For tests: the portable code alone, whatever the processor can do (as on a processor without
// SSSE3, such as those the 32-bit program may meet), or the fastest again.
void usePortableRowsOnly(bool portable);
