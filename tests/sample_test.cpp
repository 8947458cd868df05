#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ridgescan/platform_api.h"
#include "sample/capture_path.h"
#include "sample/sample_view.h"
#include "tests/fake_platform.h"

namespace {

// The result points into the vector, which must outlive it and any view read through it.
const WINBIO_BIR* asBir(const std::vector<std::uint8_t>& bytes) {
    return reinterpret_cast<const WINBIO_BIR*>(bytes.data());
}

TEST(SampleView, ReadsDimensionsAndPixelsAtTheBlockOffset) {
    std::vector<std::uint8_t> pixels(300 * 400);
    pixels.front() = 0x11;
    pixels.back() = 0x22;
    const auto sample = makeSample(300, 400, pixels, 64);
    const auto view = readSampleView(asBir(sample), sample.size());
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->width, 300);
    EXPECT_EQ(view->height, 400);
    EXPECT_EQ(view->pixelCount(), 120000u);
    // The view borrows the record instead of copying it: the block starts at 64 and its headers
    // take 56 bytes, so the pixels begin at 120.
    EXPECT_EQ(view->pixels, sample.data() + 120);
    EXPECT_EQ(view->pixels[0], 0x11);
    EXPECT_EQ(view->pixels[119999], 0x22);
}

TEST(SampleView, RefusesEverySampleThatRunsPastItsSize) {
    const auto good = makeSample(3, 2, {1, 2, 3, 4, 5, 6}, 40);  // 40 + 56 + 6 = 102 bytes
    struct Case {
        const char* name;
        std::size_t size;
        bool readable;
    };
    // Each size sits at a boundary: 96 bytes end right after the headers, 95 cut into them, and 15
    // cut the block offset, which fills bytes 12 to 15.
    const Case cases[] = {
        {"exact", 102, true},      {"one pixel short", 101, false}, {"no image", 96, false},
        {"header cut", 95, false}, {"no block table", 15, false},   {"empty", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readSampleView(asBir(good), c.size).has_value(), c.readable);
    }
    EXPECT_FALSE(readSampleView(nullptr, 1000).has_value());

    auto wild = good;
    // Added in 32 bits, this offset plus the 56 header bytes would wrap to 55 and seem to fit.
    wild[12] = wild[13] = wild[14] = wild[15] = 0xFF;  // offset 0xFFFFFFFF
    EXPECT_FALSE(readSampleView(asBir(wild), wild.size()).has_value());
}

TEST(SampleView, EmptyImageAndLargestPixelCount) {
    const auto empty = makeSample(0, 7, {});
    const auto view = readSampleView(asBir(empty), empty.size());
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->pixelCount(), 0u);
    // The product fits 32 unsigned bits but not a signed int, to which 16-bit factors would be
    // promoted.
    EXPECT_EQ((SampleView{65535, 65535, nullptr}.pixelCount()), 4294836225u);
    // A 65535 x 65535 claim in a small record is refused, not read.
    const auto huge = makeSample(65535, 65535, {1, 2, 3});
    EXPECT_FALSE(readSampleView(asBir(huge), huge.size()).has_value());
}

TEST(CapturePath, FieldsAreUnpaddedAndUtc) {
    struct Case {
        SYSTEMTIME time;
        const char* path;
    };
    // SYSTEMTIME's third field is the weekday, which the name leaves out: in the first row 6 is
    // skipped and 5 is the day.
    const Case cases[] = {
        {{2026, 12, 6, 5, 16, 4, 7, 89}, "data/ridgeScan_2026.12.5.16.4.7.89.bmp"},
        {{2027, 1, 5, 1, 0, 0, 0, 0}, "data/ridgeScan_2027.1.1.0.0.0.0.bmp"},
        {{1999, 10, 0, 31, 23, 59, 59, 999}, "data/ridgeScan_1999.10.31.23.59.59.999.bmp"},
        {{65535, 12, 0, 31, 23, 59, 59, 999}, "data/ridgeScan_65535.12.31.23.59.59.999.bmp"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatCapturePath(c.time), c.path);
        // The name it makes is one of ours, and only such names are.
        EXPECT_TRUE(isCaptureFileName(std::string(c.path).substr(5))) << c.path;
    }
    // Each name breaks the pattern in one way, such as six or eight numbers instead of seven, an
    // empty field, a letter, another case or a further suffix.
    for (const char* other :
         {"ridgeScan_2026.12.5.16.4.7.bmp", "ridgeScan_2026.12.5.16.4.7.8.9.bmp",
          "ridgeScan_2026.12..5.16.4.7.bmp", "ridgeScan_.2026.12.5.16.4.7.8.bmp",
          "ridgeScan_2026.12.5.16.4.7.8..bmp", "ridgeScan_2026.12.5.16.4.7.x.bmp",
          "ridgeScan_2026.12.5.16.4.7.8-2.bmp", "ridgescan_2026.12.5.16.4.7.8.bmp",
          "ridgeScan_2026.12.5.16.4.7.8.bmp.tmp", "rawData.bin", ""}) {
        EXPECT_FALSE(isCaptureFileName(other)) << other;
    }
}

TEST(CapturePath, ReadsTheClockOnce) {
    // The fake is shared between tests, so its call log must be emptied before the exact
    // comparison below. A second clock read could mix fields of two instants in one name.
    FakePlatform::get().reset();
    FakePlatform::get().clock = SYSTEMTIME{2026, 3, 0, 9, 8, 7, 6, 5};
    EXPECT_EQ(makeCapturePath(), "data/ridgeScan_2026.3.9.8.7.6.5.bmp");
    EXPECT_EQ(FakePlatform::get().calls, std::vector<std::string>{"clock"});
}

}  // namespace
