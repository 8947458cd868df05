#include "winbio/fingerprint.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace winbio_standin {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
constexpr int kMaxMinutiae = 40;

class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }

  private:
    std::uint64_t state_;
};

std::uint32_t pixelHash(std::uint64_t seed, std::uint32_t x, std::uint32_t y) {
    std::uint64_t z = seed ^ (std::uint64_t{x} << 32 | y);
    z = (z ^ (z >> 33)) * 0xFF51AFD7ED558CCDull;
    z = (z ^ (z >> 33)) * 0xC4CEB9FE1A85EC53ull;
    return static_cast<std::uint32_t>(z ^ (z >> 33));
}

double smoothstep(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

struct Minutia {
    double x;
    double y;
    double turn;  // +1 or -1: the ridge count changes by one round it
};

// One finger's shape and ridge flow, drawn from its swipe's random numbers.
struct Finger {
    // The finger: a half ellipse for the tip, open towards the bottom edge.
    double fx, fy, ax, ay;
    // The flow: ridges arch round a core (cx, cy) above the finger's middle and run down beside
    // it; further down they turn into the nearly level ridges of the finger's base, which makes
    // a delta where the two systems meet.
    double cx, cy, cosT, sinT;
    double period, k;
    double lowStart, lowSpan, slope;
    double waveAmp, waveU, waveV, wavePhase;
    std::vector<Minutia> minutiae;
};

// Draws the finger in a fixed order: the same swipe must give the same finger everywhere.
Finger drawFinger(Rng& rng, double w, double h) {
    Finger f{};
    f.fx = w * rng.range(0.47, 0.53);
    f.fy = h * rng.range(0.50, 0.56);
    f.ax = w * rng.range(0.40, 0.47);
    f.ay = h * rng.range(0.44, 0.50);
    f.cx = f.fx + w * rng.range(-0.07, 0.07);
    f.cy = f.fy - f.ay * rng.range(0.05, 0.25);
    const double theta = rng.range(-0.3, 0.3);
    f.cosT = stableCos(theta);
    f.sinT = stableSin(theta);
    f.period = rng.range(8.5, 11.0);
    f.k = kTwoPi / f.period;
    f.lowStart = f.ay * rng.range(0.2, 0.35);
    f.lowSpan = f.ay * rng.range(0.3, 0.45);
    f.slope = rng.range(-0.25, 0.25);
    f.waveAmp = rng.range(1.5, 3.5);
    f.waveU = rng.range(20, 40);
    f.waveV = rng.range(25, 45);
    f.wavePhase = rng.range(0, kTwoPi);
    return f;
}

// Ridge endings and bifurcations: each is a point round which the ridge phase turns once. They
// lie well inside the finger and away from the core.
std::vector<Minutia> placeMinutiae(Rng& rng, const Finger& f) {
    std::vector<Minutia> minutiae;
    const int wanted = std::min(kMaxMinutiae, static_cast<int>(kPi * f.ax * f.ay / 1500));
    for (int tries = 0; tries < wanted * 20 && static_cast<int>(minutiae.size()) < wanted;
         ++tries) {
        const double mx = f.fx + f.ax * rng.range(-0.85, 0.85);
        const double my = f.fy + f.ay * rng.range(-0.85, 1.0);
        const double dx = (mx - f.fx) / f.ax;
        const double dy = my < f.fy ? (my - f.fy) / f.ay : 0;
        const double nearCore = (mx - f.cx) * (mx - f.cx) + (my - f.cy) * (my - f.cy);
        if (dx * dx + dy * dy > 0.7 || nearCore < 4 * f.period * f.period) {
            continue;
        }
        minutiae.push_back({mx, my, (rng.next() & 1) != 0 ? 1.0 : -1.0});
    }
    return minutiae;
}

// How much of the point (x, y) lies on the finger: 1 inside, 0 outside, smooth at the edge.
double coverage(const Finger& f, double x, double y) {
    const double ex = (x - f.fx) / f.ax;
    const double ey = y < f.fy ? (y - f.fy) / f.ay : 0;
    return 1 - smoothstep((ex * ex + ey * ey - 0.78) / 0.22);
}

// The ridge phase's distance at (x, y) before the minutiae: loops round the core, level lines
// towards the base, and a slow wave.
double flowDistance(const Finger& f, double x, double y) {
    const double u = (x - f.cx) * f.cosT + (y - f.cy) * f.sinT;
    const double v = -(x - f.cx) * f.sinT + (y - f.cy) * f.cosT;
    const double loop = v < 0 ? std::sqrt(u * u + v * v) : std::fabs(u);
    const double blend = smoothstep((v - f.lowStart) / f.lowSpan);
    double distance = (1 - blend) * loop + blend * (v + f.slope * u);
    distance += f.waveAmp * stableSin(u / f.waveU + f.wavePhase) * stableSin(v / f.waveV);
    return distance;
}

// The turn of the ridge phase at (x, y) by the minutiae, sum(turn * angle to the minutia), as a
// unit complex number (re, im): the product of the unit directions, without a single atan2.
void minutiaeTurn(const std::vector<Minutia>& minutiae, double x, double y, double& re,
                  double& im) {
    re = 1;
    im = 0;
    for (const Minutia& m : minutiae) {
        const double dx = x - m.x;
        const double dy = (y - m.y) * m.turn;  // conjugate for a turn of -1
        const double nextRe = re * dx - im * dy;
        im = re * dy + im * dx;
        re = nextRe;
    }
    // Scaled first: the product of up to 40 distances would overflow when squared.
    const double scale = std::max(std::fabs(re), std::fabs(im));
    if (scale > 0) {
        re /= scale;
        im /= scale;
        const double norm = std::sqrt(re * re + im * im);
        re /= norm;
        im /= norm;
    } else {
        re = 1;
        im = 0;
    }
}

// The gray value of the pixel (xi, yi): paper with a little noise, ridges where the finger is.
std::uint8_t pixelValue(const Finger& f, std::uint64_t seed, std::uint32_t xi, std::uint32_t yi) {
    const double x = xi;
    const double y = yi;
    const std::uint32_t noise = pixelHash(seed, xi, yi);
    const double inside = coverage(f, x, y);
    double value = 255 - static_cast<double>(noise & 3);
    if (inside > 0) {
        double re = 0;
        double im = 0;
        minutiaeTurn(f.minutiae, x, y, re, im);
        const double flow = f.k * flowDistance(f, x, y);
        // -1 on a ridge, +1 between ridges
        const double ridge = stableCos(flow) * re - stableSin(flow) * im;
        const double jitter = static_cast<double>(noise >> 8 & 15) - 7.5;
        const double gray = 126 + 122 * ridge + jitter;
        value = value - inside * (value - gray);
    }
    return static_cast<std::uint8_t>(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
}

}  // namespace

double stableSin(double x) {
    double r = x - std::floor(x / kTwoPi + 0.5) * kTwoPi;
    if (r > kPi / 2) {
        r = kPi - r;
    } else if (r < -kPi / 2) {
        r = -kPi - r;
    }
    // Taylor series to r^15: below 1e-9 on [-pi/2, pi/2].
    constexpr double kCoeffs[] = {
        1.0,          -1.0 / 6,        1.0 / 120,        -1.0 / 5040,
        1.0 / 362880, -1.0 / 39916800, 1.0 / 6227020800, -1.0 / 1307674368000};
    const double r2 = r * r;
    double sum = 0;
    for (int k = 7; k >= 0; --k) {
        sum = kCoeffs[k] + r2 * sum;
    }
    return r * sum;
}

double stableCos(double x) {
    return stableSin(x + kPi / 2);
}

void generateFingerprint(std::uint64_t swipe, std::uint16_t width, std::uint16_t height,
                         std::uint8_t* out, std::size_t count) {
    const std::size_t total = std::size_t{width} * height;
    count = std::min(count, total);
    if (count == 0) {
        return;
    }
    const std::uint64_t seed = swipe * 0xD1B54A32D192ED03ull + 0x5EED;
    Rng rng(seed);
    Finger finger = drawFinger(rng, width, height);
    finger.minutiae = placeMinutiae(rng, finger);
    for (std::size_t index = 0; index < count; ++index) {
        out[index] = pixelValue(finger, seed, static_cast<std::uint32_t>(index % width),
                                static_cast<std::uint32_t>(index / width));
    }
}

}  // namespace winbio_standin
