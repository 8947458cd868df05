#include "output/pixel_rows.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "output/rgba_pixel.h"

// Intel processors since 2006 and AMD ones since 2011 can reorder 16 bytes at once (SSSE3). The
// functions using it are compiled for SSSE3 on their own and only called where the processor
// reports it, so the program as a whole still runs on any x86. Other compilers and processors
// take the portable code.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define RIDGESCAN_BYTE_SHUFFLE 1
#else
#define RIDGESCAN_BYTE_SHUFFLE 0
#endif

namespace {

static_assert(sizeof(RgbaPixel) == 4, "the record's pixels are four bytes apart");

// Pixels are read and written as words where the machine's byte order lets a word stand for red,
// green, blue, alpha in memory order; elsewhere byte by byte.
constexpr bool kWordPixels = std::endian::native == std::endian::little;

// The bytes of `v` in reverse order (compilers make this one instruction).
constexpr std::uint64_t byteSwap64(std::uint64_t v) {
    v = (v & 0x00FF00FF00FF00FFu) << 8 | (v >> 8 & 0x00FF00FF00FF00FFu);
    v = (v & 0x0000FFFF0000FFFFu) << 16 | (v >> 16 & 0x0000FFFF0000FFFFu);
    return v << 32 | v >> 32;
}
static_assert(byteSwap64(0x0102030405060708u) == 0x0807060504030201u);

bool portableOnly = false;

#if RIDGESCAN_BYTE_SHUFFLE
bool haveByteShuffle() {
    static const bool have = __builtin_cpu_supports("ssse3") != 0;
    return have && !portableOnly;
}

// Sixteen gray values, one load, become sixteen pixels in four stores: each byte is doubled,
// then each pair doubled again, and alpha is set. With `kAroundCache` the stores go straight to
// memory (the destination must then be 16-byte aligned), and are fenced once for the whole
// record (finishRowsAroundCache). Returns how many pixels were done.
template <bool kAroundCache>
__attribute__((target("ssse3"))) std::size_t putGrayGroups(RgbaPixel* dest,
                                                           const std::uint8_t* gray,
                                                           std::size_t count) {
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t j = 0;
    for (; j + 16 <= count; j += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + j));
        const __m128i low = _mm_unpacklo_epi8(g, g);
        const __m128i high = _mm_unpackhi_epi8(g, g);
        const __m128i p0 = _mm_or_si128(_mm_unpacklo_epi16(low, low), alpha);
        const __m128i p1 = _mm_or_si128(_mm_unpackhi_epi16(low, low), alpha);
        const __m128i p2 = _mm_or_si128(_mm_unpacklo_epi16(high, high), alpha);
        const __m128i p3 = _mm_or_si128(_mm_unpackhi_epi16(high, high), alpha);
        auto* out = reinterpret_cast<__m128i*>(dest + j);
        if constexpr (kAroundCache) {
            _mm_stream_si128(out, p0);
            _mm_stream_si128(out + 1, p1);
            _mm_stream_si128(out + 2, p2);
            _mm_stream_si128(out + 3, p3);
        } else {
            _mm_storeu_si128(out, p0);
            _mm_storeu_si128(out + 1, p1);
            _mm_storeu_si128(out + 2, p2);
            _mm_storeu_si128(out + 3, p3);
        }
    }
    return j;
}

// The streamed stores are seen before anything written after them.
__attribute__((target("ssse3"))) void fenceStreamedStores() {
    _mm_sfence();
}

// Sixteen pixels, four 16-byte loads, become 48 bytes in three stores: each load's blue, green
// and red are shuffled into its low twelve bytes, and the four pieces are joined with byte
// shifts. Nothing is written past the 48 bytes. The same 64 bytes of `ahead`, where given, are
// asked into the cache. Returns how many pixels were done.
__attribute__((target("ssse3"))) std::size_t putBgrGroups(std::uint8_t*& out,
                                                          const RgbaPixel* pixels,
                                                          std::size_t count,
                                                          const RgbaPixel* ahead) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    std::size_t j = 0;
    for (; j + 16 <= count; j += 16) {
        if (ahead != nullptr) {
            _mm_prefetch(reinterpret_cast<const char*>(ahead + j), _MM_HINT_T0);
        }
        const auto* in = reinterpret_cast<const __m128i*>(pixels + j);
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(in), order);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), order);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), order);
        const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), order);
        auto* dest = reinterpret_cast<__m128i*>(out);
        _mm_storeu_si128(dest, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128(dest + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(dest + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
        out += 48;
    }
    return j;
}
#endif

}  // namespace

void putGrayRow(RgbaPixel* dest, const std::uint8_t* gray, std::size_t count) {
#if RIDGESCAN_BYTE_SHUFFLE
    if (haveByteShuffle()) {
        const std::size_t done = putGrayGroups<false>(dest, gray, count);
        dest += done;
        gray += done;
        count -= done;
    }
#endif
    putGrayRowPortable(dest, gray, count);
}

void putGrayRowAroundCache(RgbaPixel* dest, const std::uint8_t* gray, std::size_t count) {
#if RIDGESCAN_BYTE_SHUFFLE
    if (haveByteShuffle()) {
        // Plain stores up to the first cache-line boundary, then streamed groups of one whole
        // line each, which the processor can send to memory without reading it.
        constexpr std::size_t kLine = 64;
        const auto misalignment = reinterpret_cast<std::uintptr_t>(dest) % kLine;
        const std::size_t head =
            misalignment == 0 ? 0 : std::min(count, (kLine - misalignment) / sizeof(RgbaPixel));
        if (misalignment % sizeof(RgbaPixel) == 0) {
            putGrayRowPortable(dest, gray, head);
            const std::size_t done =
                head + putGrayGroups<true>(dest + head, gray + head, count - head);
            putGrayRowPortable(dest + done, gray + done, count - done);
            return;
        }
    }
#endif
    putGrayRow(dest, gray, count);
}

void finishRowsAroundCache() {
#if RIDGESCAN_BYTE_SHUFFLE
    if (haveByteShuffle()) {
        fenceStreamedStores();
    }
#endif
}

void usePortableRowsOnly(bool portable) {
    portableOnly = portable;
}

void putGrayRowPortable(RgbaPixel* dest, const std::uint8_t* gray, std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint8_t g = gray[j];
        if constexpr (kWordPixels) {
            const std::uint32_t word = g * 0x010101u | 0xFF000000u;
            std::memcpy(static_cast<void*>(dest + j), &word, sizeof word);
        } else {
            dest[j] = RgbaPixel{g, g, g, 255};
        }
    }
}

std::uint8_t* putBgrRow(std::uint8_t* out, const RgbaPixel* pixels, std::size_t count,
                        const RgbaPixel* ahead) {
#if RIDGESCAN_BYTE_SHUFFLE
    if (haveByteShuffle()) {
        const std::size_t done = putBgrGroups(out, pixels, count, ahead);
        pixels += done;
        count -= done;
    }
#else
    static_cast<void>(ahead);
#endif
    return putBgrRowPortable(out, pixels, count);
}

std::uint8_t* putBgrRow(std::uint8_t* out, const RgbaPixel* pixels, std::size_t count) {
    return putBgrRow(out, pixels, count, nullptr);
}

std::uint8_t* putBgrRowPortable(std::uint8_t* out, const RgbaPixel* pixels, std::size_t count) {
    std::size_t j = 0;
    if constexpr (kWordPixels) {
        // Four pixels, two 64-bit words, become twelve bytes. Reversing a word's bytes puts
        // each pixel's blue, green and red in file order; the two pixels are then packed
        // together without their alpha.
        auto bgrPair = [](std::uint64_t twoPixels) {
            const std::uint64_t reversed = byteSwap64(twoPixels);  // a1 b1 g1 r1 a0 b0 g0 r0
            return reversed >> 40 | (reversed << 16 & 0xFFFFFF000000u);
        };
        for (; j + 4 <= count; j += 4) {
            std::uint64_t first = 0;
            std::uint64_t second = 0;
            std::memcpy(&first, static_cast<const void*>(pixels + j), sizeof first);
            std::memcpy(&second, static_cast<const void*>(pixels + j + 2), sizeof second);
            const std::uint64_t a = bgrPair(first);   // six bytes: pixels j and j + 1
            const std::uint64_t b = bgrPair(second);  // six bytes: pixels j + 2 and j + 3
            const std::uint64_t low = a | b << 48;
            const auto high = static_cast<std::uint32_t>(b >> 16);
            std::memcpy(out, &low, sizeof low);
            std::memcpy(out + sizeof low, &high, sizeof high);
            out += 12;
        }
    }
    for (; j < count; ++j) {
        const RgbaPixel& p = pixels[j];
        *out++ = p.blue;
        *out++ = p.green;
        *out++ = p.red;
    }
    return out;
}
