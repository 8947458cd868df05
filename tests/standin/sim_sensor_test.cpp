// The simulated sensor: its script, the records it hands out and the fingers in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sample/sample_format.h"
#include "sample/sample_view.h"
#include "winbio/fingerprint.h"
#include "winbio/sample_record.h"
#include "winbio/sim_script.h"

namespace {

using namespace winbio_standin;
using Kind = SimStep::Kind;

// Builds an expected step from the parts a case cares about. The declared format stays at its
// default; defaultSize is false unless given, as for a step that writes its size.
SimStep step(Kind kind, std::uint16_t w = 0, std::uint16_t h = 0, std::uint32_t value = 0,
             bool defaultSize = false) {
    SimStep s;
    s.kind = kind;
    s.width = w;
    s.height = h;
    s.value = value;
    s.defaultSize = defaultSize;
    return s;
}

TEST(SimScript, ParsesEveryStepAndRepeat) {
    const auto parsed = parseSimScript(
        "finger, finger:640x480*3,nosample,bad:5,fail:0x80004005,open-fail:0x8007048F*2,"
        "truncated:10x20,finger:0x0,finger:65535x1,blank:3x2*4,wait");
    ASSERT_TRUE(parsed.ok) << parsed.badStep;
    // defaultSize is true wherever the script writes no size, even for steps without an image.
    // That is what tells a plain finger, size left to the sensor, from finger:0x0, an explicit
    // empty image. A repeat stays a count on one entry, so the eleven steps give eleven entries.
    const std::vector<SimScriptEntry> expected = {
        {step(Kind::Finger, 0, 0, 0, true), 1},
        {step(Kind::Finger, 640, 480), 3},
        {step(Kind::NoSample, 0, 0, 0, true), 1},
        {step(Kind::Bad, 0, 0, 5, true), 1},
        {step(Kind::Fail, 0, 0, 0x80004005u, true), 1},
        {step(Kind::OpenFail, 0, 0, 0x8007048Fu, true), 2},
        {step(Kind::Truncated, 10, 20), 1},
        {step(Kind::Finger, 0, 0), 1},
        {step(Kind::Finger, 65535, 1), 1},
        {step(Kind::Blank, 3, 2), 4},
        {step(Kind::Wait, 0, 0, 0, true), 1},
    };
    // ASSERT, since the loop indexes both lists by the expected length.
    ASSERT_EQ(parsed.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(parsed.entries[i].step, expected[i].step) << i;
        EXPECT_EQ(parsed.entries[i].repeat, expected[i].repeat) << i;
    }
    // An empty script is valid and has no steps, whereas an empty step between or after commas is
    // an error, as the next test shows.
    const auto empty = parseSimScript("");
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.entries.empty());
}

TEST(SimScript, NamesTheFirstBadStepAndWhatIsWrongWithIt) {
    // bad is the step as written, with its value, repeat and declarations; for an empty step it is
    // the empty string.
    struct Case {
        const char* script;
        const char* bad;
        const char* why;
    };
    // The ranges are tried just past their ends: 65536 fails where 65535 parsed above. The
    // twenty-digit height is beyond 64 bits, yet must be reported as out of range with its digits
    // unchanged, so it may not wrap. Where two things are wrong the step's name comes first:
    // wobble/500ppi is reported as no step, not for its declaration.
    const Case cases[] = {
        {"finger,wiggle", "wiggle", "'wiggle' is not a step"},
        {"finger:65536x1", "finger:65536x1", "width 65536 is out of range (0 to 65535)"},
        {"finger:70000x1", "finger:70000x1", "width 70000 is out of range (0 to 65535)"},
        {"finger:1x99999999999999999999", "finger:1x99999999999999999999",
         "height 99999999999999999999 is out of range (0 to 65535)"},
        {"finger:10", "finger:10", "'10' is not a size WxH"},
        {"finger:-1x5", "finger:-1x5", "width -1 is negative (0 to 65535)"},
        {"finger:5x", "finger:5x", "no height given"},
        {"bad", "bad", "'bad' needs a reject detail: bad:N"},
        {"bad:x", "bad:x", "'x' is not a reject detail"},
        {"bad:-3", "bad:-3", "reject detail -3 is negative (0 to 4294967295)"},
        {"fail:0x00000001", "fail:0x00000001",
         "0x00000001 is not a failure: a failure status has its top bit set (0x80000000 to "
         "0xffffffff)"},
        {"fail:80004005", "fail:80004005",
         "'80004005' is not a status: write 0x and one to eight hex digits"},
        {"fail:0x800040051", "fail:0x800040051", "'0x800040051' has more than eight hex digits"},
        {"fail:0x8000g005", "fail:0x8000g005", "'8000g005' is not a status"},
        {"open-fail:0x1", "open-fail:0x1",
         "0x1 is not a failure: a failure status has its top bit set (0x80000000 to 0xffffffff)"},
        {"open-fail", "open-fail", "'open-fail' needs a status: open-fail:0xHHHHHHHH"},
        {"nosample:1", "nosample:1", "'nosample' takes no value"},
        {"finger*0", "finger*0", "repeat count 0 is out of range (1 to 1000000000)"},
        {"finger*1000000001", "finger*1000000001",
         "repeat count 1000000001 is out of range (1 to 1000000000)"},
        {"finger*-2", "finger*-2", "repeat count -2 is negative (1 to 1000000000)"},
        {"finger*", "finger*", "no repeat count given"},
        {"finger*2x", "finger*2x", "'2x' is not a repeat count"},
        {"finger,,finger", "", "an empty step"},
        {"finger,", "", "an empty step"},
        {"truncated", "truncated", "'truncated' needs a size: truncated:WxH"},
        {"blank:3", "blank:3", "'3' is not a size WxH"},
        {"bad:3/500ppi", "bad:3/500ppi", "'bad:3' hands out no image to declare"},
        {"finger/500dpi", "finger/500dpi",
         "'500dpi' is not something a record declares (Nppi, Nppcm, scanNppi, Nbit, Nviews, "
         "uncompressed, bitpacked, wsq, jpeg, jpeg2000, png)"},
        {"finger:2x2/70000ppi", "finger:2x2/70000ppi",
         "density 70000 is out of range (0 to 65535)"},
        {"finger/500x-1ppi", "finger/500x-1ppi", "density -1 is negative (0 to 65535)"},
        {"finger/300bit", "finger/300bit", "pixel depth 300 is out of range (0 to 255)"},
        {"finger/ppi", "finger/ppi", "no density given"},
        {"finger/", "finger/",
         "'' is not something a record declares (Nppi, Nppcm, scanNppi, Nbit, Nviews, "
         "uncompressed, bitpacked, wsq, jpeg, jpeg2000, png)"},
        {"wait:3", "wait:3", "'wait' takes no value"},
        {"wait/500ppi", "wait/500ppi", "'wait' hands out no image to declare"},
        {"wobble/500ppi", "wobble/500ppi", "'wobble' is not a step"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const auto parsed = parseSimScript(c.script);
        EXPECT_FALSE(parsed.ok);
        EXPECT_EQ(parsed.badStep, c.bad);
        EXPECT_EQ(parsed.why, c.why);
        // One bad step voids the whole script: finger,wiggle gives no entries although its first
        // step is good.
        EXPECT_TRUE(parsed.entries.empty());
    }
}

// A step with an image may declare another density, depth, compression or count of views than
// the 500 ppi, 8-bit, uncompressed single view of every other step.
TEST(SimScript, AStepWithAnImageDeclaresWhatItsRecordSays) {
    // Starts from the default format and applies the change, so a case states only what differs
    // from 500 ppi, 8-bit, uncompressed, one view.
    const auto declared = [](auto change) {
        DeclaredFormat format;
        change(format);
        return format;
    };
    // One density sets both directions, while 512x508 sets horizontal then vertical. Declarations
    // come before the repeat count, as in 197ppcm*2. A later declaration of the same kind replaces
    // an earlier one, so png/uncompressed ends at the default again.
    const std::pair<const char*, DeclaredFormat> cases[] = {
        {"finger", {}},
        {"finger/1000ppi",
         declared([](DeclaredFormat& f) { f.horizontalDensity = f.verticalDensity = 1000; })},
        {"finger:3x2/197ppcm*2", declared([](DeclaredFormat& f) {
             f.horizontalDensity = f.verticalDensity = 197;
             f.scaleUnits = kUnitsPerCentimetre;
         })},
        {"truncated:4x4/0ppi",
         declared([](DeclaredFormat& f) { f.horizontalDensity = f.verticalDensity = 0; })},
        {"blank:2x2/512x508ppi/16bit/jpeg2000/2views", declared([](DeclaredFormat& f) {
             f.horizontalDensity = 512;
             f.verticalDensity = 508;
             f.pixelDepth = 16;
             f.compression = 4;
             f.views = 2;
         })},
        {"finger/wsq", declared([](DeclaredFormat& f) { f.compression = 2; })},
        {"finger/scan500ppi", declared([](DeclaredFormat& f) { f.scanResolutionOnly = true; })},
        {"finger/scan197x118ppcm", declared([](DeclaredFormat& f) {
             f.horizontalDensity = 197;
             f.verticalDensity = 118;
             f.scaleUnits = kUnitsPerCentimetre;
             f.scanResolutionOnly = true;
         })},
        {"finger/png/uncompressed", {}},
    };
    for (const auto& [script, format] : cases) {
        SCOPED_TRACE(script);
        const auto parsed = parseSimScript(script);
        ASSERT_TRUE(parsed.ok) << parsed.why;
        // The case with *2 gives one entry as well, the repeat being a count on it.
        ASSERT_EQ(parsed.entries.size(), 1u);
        EXPECT_EQ(parsed.entries[0].step.format, format);
    }
}

TEST(SimScript, HandsOutStepsInOrderThenRunsDry) {
    // Repeats are unrolled here: nosample*2 yields two steps before bad:3, so the fourth call
    // finds nothing.
    SimScript script(parseSimScript("nosample*2,bad:3").entries);
    EXPECT_EQ(script.next()->kind, Kind::NoSample);
    EXPECT_EQ(script.next()->kind, Kind::NoSample);
    EXPECT_EQ(script.next()->value, 3u);
    EXPECT_FALSE(script.next().has_value());
    // Asked again to show that a used-up script stays so and does not start over.
    EXPECT_FALSE(script.next().has_value());
}

TEST(SampleRecord, LayoutIsWhatTheProgramReads) {
    // The third argument is the number of image bytes the record holds, given apart from the size
    // it claims; here the two agree.
    SampleRecord record = makeSampleRecord(300, 400, 300 * 400);
    ASSERT_TRUE(record.bytes);
    EXPECT_EQ(record.size, kImageStart + 120000);
    EXPECT_EQ(record.image, record.bytes.get() + kImageStart);
    const std::uint8_t* b = record.bytes.get();
    const auto view = readSampleView(reinterpret_cast<const WINBIO_BIR*>(b), record.size);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->width, 300);
    EXPECT_EQ(view->height, 400);
    // The view points into the record and copies no pixels, so the record has to outlive it.
    EXPECT_EQ(view->pixels, record.image);
    // The fields below are read at fixed offsets, independently of the reader, which would not
    // notice an error it shared with the writer.
    const std::uint8_t* block = b + kStandardBlockStart;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 8), 3), "FIR");
    EXPECT_EQ(block[34], 8);                     // bits per pixel
    EXPECT_EQ(block[35], 0);                     // uncompressed
    // Low byte first: 500 is 0x01F4, stored as F4 then 01, so 244 | 1 << 8 gives 500.
    EXPECT_EQ(block[24] | block[25] << 8, 500);  // 500 ppi
}

// What a record declares is where the program reads it.
TEST(SampleRecord, DeclaresItsFormatWhereTheProgramReadsIt) {
    // Each value differs from its default, and the two densities from each other, so a field that
    // is left out or swapped with its neighbour shows up.
    DeclaredFormat declared;
    declared.horizontalDensity = 197;
    declared.verticalDensity = 196;
    declared.scaleUnits = kUnitsPerCentimetre;
    declared.pixelDepth = 16;
    declared.compression = 2;
    declared.views = 3;
    for (const DeclaredFormat& format : {DeclaredFormat{}, declared}) {
        // Eight bytes for 4x2 pixels under both formats. The 16-bit depth and the compression are
        // only declared; they do not change the image bytes held.
        SampleRecord record = makeSampleRecord(4, 2, 8, format);
        ASSERT_TRUE(record.bytes);
        const StandardBlock block =
            readStandardBlock(reinterpret_cast<const WINBIO_BIR*>(record.bytes.get()), record.size);
        // The block's entry gives it all of the record from its start on, and no more.
        EXPECT_EQ(block.fault, StandardBlock::Fault::None);
        EXPECT_EQ(block.offset, kStandardBlockStart);
        EXPECT_EQ(block.size, record.size - kStandardBlockStart);
        const auto read = readSampleFormat(block);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->width, 4);
        EXPECT_EQ(read->height, 2);
        // The sensor's scan resolution is the image's: nothing is resampled.
        EXPECT_EQ(read->horizontalScanResolution, format.horizontalDensity);
        EXPECT_EQ(read->verticalScanResolution, format.verticalDensity);
        EXPECT_EQ(read->horizontalDensity, format.horizontalDensity);
        EXPECT_EQ(read->verticalDensity, format.verticalDensity);
        EXPECT_EQ(read->scaleUnits, format.scaleUnits);
        EXPECT_EQ(read->pixelDepth, format.pixelDepth);
        EXPECT_EQ(read->compression, format.compression);
        EXPECT_EQ(read->views, format.views);
        // Stays 1 even when three views are declared: the count of views and the count of finger
        // images are separate fields.
        EXPECT_EQ(read->fingerImages, 1);
    }
}

TEST(SampleRecord, TruncatedRecordClaimsMoreThanItHolds) {
    // Claims 10x20, 200 pixels, with 100 bytes behind it. The record's size tells what is really
    // there, and the reader must refuse it rather than give a view running past the end.
    SampleRecord record = makeSampleRecord(10, 20, 100);
    ASSERT_TRUE(record.bytes);
    EXPECT_EQ(record.size, kImageStart + 100);
    EXPECT_FALSE(
        readSampleView(reinterpret_cast<const WINBIO_BIR*>(record.bytes.get()), record.size)
            .has_value());
}

TEST(StableMath, AgreesWithTheLibraryWithinItsTolerance) {
    // About 230 points over some three periods on either side of zero, so negative arguments and
    // the reduction of large ones are both covered. The comparison has a tolerance because the
    // library's last digits may differ between platforms.
    for (double x = -20; x <= 20; x += 0.173) {
        EXPECT_NEAR(stableSin(x), std::sin(x), 1e-9) << x;
        EXPECT_NEAR(stableCos(x), std::cos(x), 1e-9) << x;
    }
}

std::vector<std::uint8_t> finger(std::uint64_t swipe, std::uint16_t w, std::uint16_t h) {
    // Widened before multiplying: two 16-bit values are promoted to int, and 65535 times 65535
    // does not fit in one.
    std::vector<std::uint8_t> image(std::size_t{w} * h);
    generateFingerprint(swipe, w, h, image.data(), image.size());
    return image;
}

// FNV-1a, to pin the generator's bytes: they must not change between platforms or runs.
std::uint64_t fnv(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) {
        // Xor first, then multiply, which is the order that makes it FNV-1a. The product wraps
        // modulo 2 to the 64th, as unsigned arithmetic does, and the pinned values rely on that.
        hash = (hash ^ b) * 0x100000001b3ull;
    }
    return hash;
}

TEST(Fingerprint, DeterministicDifferentPerSwipeAndFingerLike) {
    const auto first = finger(0, 256, 360);
    // The swipe number is what varies a finger: the same number and size must give the same bytes,
    // another number other bytes.
    EXPECT_EQ(first, finger(0, 256, 360));
    EXPECT_NE(first, finger(1, 256, 360));

    // Background at the top corners, ridges and valleys in the middle.
    EXPECT_GE(first[0], 250);
    EXPECT_GE(first[255], 250);
    std::size_t dark = 0;
    std::size_t light = 0;
    for (std::size_t y = 150; y < 210; ++y) {
        // A window of 60 by 60 around the centre, x 128 and y 180, so 3600 pixels. More than a
        // sixth of them must be clearly dark and more than a sixth clearly light; an even grey
        // would give neither.
        for (std::size_t x = 98; x < 158; ++x) {
            const std::uint8_t v = first[y * 256 + x];
            dark += v < 90;
            light += v > 170;
        }
    }
    EXPECT_GT(dark, 600u);
    EXPECT_GT(light, 600u);

    // Ridge period: count dark runs along the middle row of the finger.
    int runs = 0;
    bool inRidge = false;
    for (std::size_t x = 60; x < 196; ++x) {
        const bool d = first[200 * 256 + x] < 110;
        // Counts a run where dark begins, so a ridge several pixels wide counts once. One already
        // under way at x = 60 counts too, as inRidge starts false.
        runs += d && !inRidge;
        inRidge = d;
    }
    // 136 columns are looked at. Integer division makes the bounds 9 and 19 runs, which means a
    // ridge about every 7 to 14 pixels.
    EXPECT_GE(runs, 136 / 14);
    EXPECT_LE(runs, 136 / 7);
}

TEST(Fingerprint, PartialAndOddSizes) {
    const auto whole = finger(3, 40, 30);
    // The whole image is 1200 bytes, so 600 are its first 15 rows. The filler makes bytes the
    // generator did not write stand out, and the part must equal the start of the whole: a shorter
    // buffer cuts the image off and does not rescale it.
    std::vector<std::uint8_t> part(600, 0xAB);
    generateFingerprint(3, 40, 30, part.data(), 600);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin()));
    // With no pixels the vector's data pointer may be null and the length is 0, which the
    // generator has to accept.
    EXPECT_TRUE(finger(0, 0, 0).empty());
    EXPECT_EQ(finger(0, 1, 1).size(), 1u);
    // The largest width the type holds, in a single row.
    EXPECT_EQ(finger(0, 65535, 1).size(), 65535u);
}

// Two images of different swipe and size are pinned. The hash says only that some byte moved, not
// which, so the tests above are the place to see what changed in the picture.
TEST(Fingerprint, BytesArePinned) {
    // Recorded once; a change here means every platform's images changed.
    EXPECT_EQ(fnv(finger(0, 256, 360)), 15922060335211478738ull);
    EXPECT_EQ(fnv(finger(7, 64, 48)), 504898017471903538ull);
}

}  // namespace
