#pragma once

#include <cstddef>
#include <cstdint>

namespace winbio_standin {

inline constexpr std::uint16_t kDefaultFingerWidth = 256;
inline constexpr std::uint16_t kDefaultFingerHeight = 360;

// Writes the first `count` bytes (at most width * height) of a synthetic fingerprint: a finger
// tip with ridges about 8 to 11 pixels apart that flow round a core, a delta where the lower
// ridges meet the loop, ridge endings and bifurcations, and a little noise. `swipe` picks the
// finger; the same swipe gives the same bytes on every platform, because only IEEE-exact
// operations (+ - * / sqrt floor fabs) are used, never the C library's trigonometry.
void generateFingerprint(std::uint64_t swipe, std::uint16_t width, std::uint16_t height,
                         std::uint8_t* out, std::size_t count);

// Exposed for tests: the trigonometry the generator uses instead of the C library's.
double stableSin(double x);
double stableCos(double x);

}  // namespace winbio_standin
