/*
 * Checks a simulated biometric service from its parts up: script parser, sample record, sine and
 * cosine, image generator, code mappings, and last the service that joins them. A script string is
 * parsed into steps, makeSensor turns it into a sensor, and the service uses up one step per open,
 * capture and close cycle. The service keeps books of sessions and samples, so a test that reads
 * them must close each session and free each sample first. Misuse of a pointer or of a session to
 * close ends the process, so those cases run in child processes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fingerprint.h"
#include "fprint_sensor.h"
#include "sample/sample_view.h"
#include "sample_record.h"
#include "service.h"
#include "sim_script.h"

namespace {

using namespace winbio_standin;
using Kind = SimStep::Kind;

// Builds an expected step. defaultSize is true where the script text gives no size, which keeps a
// plain "finger" distinct from an explicit "finger:0x0".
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
    // The space after the first comma must be skipped. A "*3" stays one entry with repeat 3 and is
    // not unrolled into three entries.
    const auto parsed = parseSimScript(
        "finger, finger:640x480*3,nosample,bad:5,fail:0x80004005,open-fail:0x8007048F*2,"
        "truncated:10x20,finger:0x0,finger:65535x1");
    ASSERT_TRUE(parsed.ok) << parsed.badStep;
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
    };
    ASSERT_EQ(parsed.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(parsed.entries[i].step, expected[i].step) << i;
        EXPECT_EQ(parsed.entries[i].repeat, expected[i].repeat) << i;
    }
    // An empty script is valid and has no steps, although an empty step between two commas is an
    // error.
    const auto empty = parseSimScript("");
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.entries.empty());
}

TEST(SimScript, NamesTheFirstBadStep) {
    // The bad step comes back as its whole text, repeat suffix included. For "finger,,finger" that
    // text is empty, so callers must look at ok and not at whether badStep is empty. 65536 is one
    // more than a 16-bit width can hold, and 0x800040051 has nine hex digits where 32 bits hold
    // eight.
    const std::pair<const char*, const char*> cases[] = {
        {"finger,wiggle", "wiggle"},
        {"finger:65536x1", "finger:65536x1"},
        {"finger:10", "finger:10"},
        {"finger:-1x5", "finger:-1x5"},
        {"bad", "bad"},
        {"bad:x", "bad:x"},
        {"fail:0x00000001", "fail:0x00000001"},  // a failure must be negative
        {"fail:80004005", "fail:80004005"},
        {"fail:0x800040051", "fail:0x800040051"},
        {"open-fail:0x1", "open-fail:0x1"},
        {"nosample:1", "nosample:1"},
        {"finger*0", "finger*0"},
        {"finger*", "finger*"},
        {"finger*2x", "finger*2x"},
        {"finger,,finger", ""},
        {"finger,", ""},
        {"truncated", "truncated"},
    };
    for (const auto& [script, bad] : cases) {
        SCOPED_TRACE(script);
        const auto parsed = parseSimScript(script);
        EXPECT_FALSE(parsed.ok);
        EXPECT_EQ(parsed.badStep, bad);
        // Steps before the bad one are dropped too: "finger,wiggle" yields no entries, so half a
        // script cannot be run by mistake.
        EXPECT_TRUE(parsed.entries.empty());
    }
}

TEST(SimScript, HandsOutStepsInOrderThenRunsDry) {
    // Here repeats are unrolled: "nosample*2" must come out of next() as two separate steps before
    // bad:3.
    SimScript script(parseSimScript("nosample*2,bad:3").entries);
    EXPECT_EQ(script.next()->kind, Kind::NoSample);
    EXPECT_EQ(script.next()->kind, Kind::NoSample);
    EXPECT_EQ(script.next()->value, 3u);
    EXPECT_FALSE(script.next().has_value());
    // Asked a second time to show that a spent script stays spent and does not start over.
    EXPECT_FALSE(script.next().has_value());
}

TEST(SampleRecord, LayoutIsWhatTheProgramReads) {
    // The third argument is the number of pixel bytes the record holds, given apart from width and
    // height so that a test can make the two disagree.
    SampleRecord record = makeSampleRecord(300, 400, 300 * 400);
    ASSERT_TRUE(record.bytes);
    EXPECT_EQ(record.size, kImageStart + 120000);
    EXPECT_EQ(record.image, record.bytes.get() + kImageStart);
    const std::uint8_t* b = record.bytes.get();
    // Reading the record back through readSampleView ties the writer to the reader: both must
    // agree on the size and on where the pixels start.
    const auto view = readSampleView(reinterpret_cast<const WINBIO_BIR*>(b), record.size);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->width, 300);
    EXPECT_EQ(view->height, 400);
    EXPECT_EQ(view->pixels, record.image);
    const std::uint8_t* block = b + kStandardBlockStart;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 8), 3), "FIR");
    EXPECT_EQ(block[34], 8);                     // bits per pixel
    EXPECT_EQ(block[35], 0);                     // uncompressed
    // The resolution is stored low byte first: 500 is 0x01F4, so block[24] is 0xF4 and block[25]
    // is 0x01. The shift binds tighter than the bitwise or.
    EXPECT_EQ(block[24] | block[25] << 8, 500);  // 500 ppi
}

TEST(SampleRecord, TruncatedRecordClaimsMoreThanItHolds) {
    // 10 x 20 needs 200 pixel bytes and the record holds 100, so the reader must refuse it instead
    // of returning a view that runs past the end.
    SampleRecord record = makeSampleRecord(10, 20, 100);
    ASSERT_TRUE(record.bytes);
    EXPECT_EQ(record.size, kImageStart + 100);
    EXPECT_FALSE(
        readSampleView(reinterpret_cast<const WINBIO_BIR*>(record.bytes.get()), record.size)
            .has_value());
}

TEST(StableMath, AgreesWithTheLibraryWithinItsTolerance) {
    // The range is a little over three full turns on each side of zero, so negative angles and
    // angles beyond one turn are covered too.
    for (double x = -20; x <= 20; x += 0.173) {
        EXPECT_NEAR(stableSin(x), std::sin(x), 1e-9) << x;
        EXPECT_NEAR(stableCos(x), std::cos(x), 1e-9) << x;
    }
}

std::vector<std::uint8_t> finger(std::uint64_t swipe, std::uint16_t w, std::uint16_t h) {
    // One side is widened before multiplying, because two 16-bit values are promoted to int and
    // 65535 * 65535 does not fit in a 32-bit one.
    std::vector<std::uint8_t> image(std::size_t{w} * h);
    generateFingerprint(swipe, w, h, image.data(), image.size());
    return image;
}

// FNV-1a, to pin the generator's bytes: they must not change between platforms or runs.
std::uint64_t fnv(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) {
        // The byte goes in before the multiplication, which is what sets FNV-1a apart from FNV-1.
        // Overflow of the unsigned product wraps and is part of the hash.
        hash = (hash ^ b) * 0x100000001b3ull;
    }
    return hash;
}

TEST(Fingerprint, DeterministicDifferentPerSwipeAndFingerLike) {
    const auto first = finger(0, 256, 360);
    // The second call fills a new buffer, so equality also shows that no state carries over from
    // one call to the next.
    EXPECT_EQ(first, finger(0, 256, 360));
    EXPECT_NE(first, finger(1, 256, 360));

    // Background at the top corners, ridges and valleys in the middle.
    EXPECT_GE(first[0], 250);
    // Rows are 256 wide, so index 255 is the last pixel of the top row.
    EXPECT_GE(first[255], 250);
    std::size_t dark = 0;
    std::size_t light = 0;
    // A window of 60 x 60, or 3600 pixels. Dark and light must each fill more than a sixth of it;
    // values from 90 to 170 count as neither.
    for (std::size_t y = 150; y < 210; ++y) {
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
    // A run is counted only where a light pixel is followed by a dark one, so a ridge several
    // pixels wide counts once.
    for (std::size_t x = 60; x < 196; ++x) {
        const bool d = first[200 * 256 + x] < 110;
        runs += d && !inRidge;
        inRidge = d;
    }
    // The row covers 136 columns. Integer division gives bounds of 9 and 19 runs, which is a ridge
    // about every 7 to 14 pixels.
    EXPECT_GE(runs, 136 / 14);
    EXPECT_LE(runs, 136 / 7);
}

TEST(Fingerprint, PartialAndOddSizes) {
    const auto whole = finger(3, 40, 30);
    // 600 bytes are the first 15 of 30 rows. The 0xAB filling makes bytes that the generator left
    // unwritten likely to show up in the comparison.
    std::vector<std::uint8_t> part(600, 0xAB);
    generateFingerprint(3, 40, 30, part.data(), 600);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin()));
    // With no pixels the generator is still called, with size 0 and a data pointer that may be
    // null.
    EXPECT_TRUE(finger(0, 0, 0).empty());
    EXPECT_EQ(finger(0, 1, 1).size(), 1u);
    EXPECT_EQ(finger(0, 65535, 1).size(), 65535u);
}

TEST(Fingerprint, BytesArePinned) {
    // Recorded once; a change here means every platform's images changed.
    EXPECT_EQ(fnv(finger(0, 256, 360)), 15922060335211478738ull);
    EXPECT_EQ(fnv(finger(7, 64, 48)), 504898017471903538ull);
}

TEST(FprintMapping, RetriesBecomeRejectDetailsAndErrorsStatuses) {
    const std::pair<int, WINBIO_REJECT_DETAIL> retries[] = {
        {0, 7},   // general: poor quality
        {1, 9},   // too short
        {2, 8},   // center finger: too skewed
        {3, 7},   // remove finger: poor quality
        {42, 7},  // any later code: poor quality
    };
    for (const auto& [code, detail] : retries) {
        EXPECT_EQ(rejectDetailForRetry(code), detail) << code;
    }
    EXPECT_EQ(statusForDeviceError(0x100), kDeviceGone);  // removed
    // Code 0 must give a failure as well, so a device error cannot turn into a success status.
    EXPECT_EQ(statusForDeviceError(0), kFail);
    EXPECT_EQ(statusForDeviceError(5), kFail);
}

class ServiceTest : public ::testing::Test {
  protected:
    // Builds a service on the given script, with a delay of "0" so that captures do not wait. The
    // sensor is moved out of choice while error is a separate member, so the order in which the
    // arguments are evaluated does not matter.
    BiometricService make(const char* script) {
        SensorChoice choice = makeSensor(nullptr, script, "0");
        return BiometricService(std::move(choice.sensor), choice.error);
    }
    static HRESULT open(BiometricService& s, ULONG& handle) {
        // The database pointer is the bare number 1 and not the address of a GUID, so it may be
        // compared but must not be read through.
        return s.openSession(8, 1, 1, nullptr, 0, reinterpret_cast<const GUID*>(std::uintptr_t{1}),
                             &handle);
    }
    struct Capture {
        HRESULT status;
        ULONG unit;
        WINBIO_BIR* sample;
        SIZE_T size;
        ULONG reject;
    };
    static Capture capture(BiometricService& s, ULONG handle) {
        // All outputs start at zero, so one that the service leaves alone reads as null or 0.
        Capture c{};
        c.status = s.captureSample(handle, 0, 0x20, &c.unit, &c.sample, &c.size, &c.reject);
        return c;
    }
};

TEST_F(ServiceTest, ScriptDrivesEachCycleThenTheSensorIsGone) {
    BiometricService s = make(
        "finger:4x3,nosample,bad:9,fail:0x80004005,open-fail:0x80098003,"
        "truncated:8x8");
    ULONG h = 0;
    ASSERT_EQ(open(s, h), 0);
    EXPECT_NE(h, 0u);
    Capture c = capture(s, h);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.unit, 1u);
    ASSERT_NE(c.sample, nullptr);
    // One byte per pixel: 4 x 3 adds 12 bytes after the headers.
    EXPECT_EQ(c.size, kImageStart + 12);
    EXPECT_EQ(s.free(c.sample), 0);
    EXPECT_EQ(s.closeSession(h), 0);

    ASSERT_EQ(open(s, h), 0);
    c = capture(s, h);
    EXPECT_EQ(c.status, 0);
    // No sample is not an error: the status is 0 and the pointer null, so a caller must check
    // both.
    EXPECT_EQ(c.sample, nullptr);
    s.closeSession(h);

    ASSERT_EQ(open(s, h), 0);
    c = capture(s, h);
    EXPECT_EQ(static_cast<std::uint32_t>(c.status), 0x80098008u);
    EXPECT_EQ(c.reject, 9u);
    EXPECT_EQ(c.sample, nullptr);
    s.closeSession(h);

    ASSERT_EQ(open(s, h), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(capture(s, h).status), 0x80004005u);
    s.closeSession(h);

    // Starts at a value other than 0, so that the check below proves the refused open cleared the
    // handle.
    ULONG refused = 77;
    EXPECT_EQ(static_cast<std::uint32_t>(open(s, refused)), 0x80098003u);
    EXPECT_EQ(refused, 0u);

    ASSERT_EQ(open(s, h), 0);
    c = capture(s, h);
    EXPECT_EQ(c.status, 0);
    // A truncated step hands out a successful capture with half its pixels: 8 x 8 is 64, and 32
    // are there.
    EXPECT_EQ(c.size, kImageStart + 32);
    s.free(c.sample);
    s.closeSession(h);

    // The script is spent by now. Opening still works; it is the capture that reports the sensor
    // as gone.
    ASSERT_EQ(open(s, h), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(capture(s, h).status), 0x8007048Fu);
    s.closeSession(h);

    // Seven opens were tried and the refused one is not counted. Only the finger and truncated
    // steps handed out a sample, hence two.
    EXPECT_EQ(s.books().sessionsOpened, 6u);
    EXPECT_EQ(s.books().sessionsClosed, 6u);
    EXPECT_EQ(s.books().samplesHandedOut, 2u);
    EXPECT_EQ(s.books().samplesFreed, 2u);
    EXPECT_EQ(s.booksLine(), "books: 6 sessions opened, 6 closed; 2 samples handed out, 2 freed");
}

TEST_F(ServiceTest, ChecksArgumentsAndHandles) {
    BiometricService s = make("finger*3");
    ULONG h = 0;
    const auto* db = reinterpret_cast<const GUID*>(std::uintptr_t{1});
    // Each of these calls changes a single argument of the one that open() makes, so a refusal can
    // be pinned on that argument.
    EXPECT_EQ(s.openSession(1, 1, 1, nullptr, 0, db, &h), kInvalidArg);  // not a finger
    EXPECT_EQ(s.openSession(8, 2, 1, nullptr, 0, db, &h), kInvalidArg);  // not the system pool
    EXPECT_EQ(s.openSession(8, 1, 0, nullptr, 0, db, &h), kInvalidArg);  // not raw
    EXPECT_EQ(s.openSession(8, 1, 1, nullptr, 0, nullptr, &h), kInvalidArg);
    EXPECT_EQ(capture(s, 12345).status, kBadHandle);
    ASSERT_EQ(open(s, h), 0);
    Capture c{};
    EXPECT_EQ(s.captureSample(h, 0, 0, &c.unit, &c.sample, &c.size, &c.reject), kInvalidArg);
    s.closeSession(h);
    EXPECT_EQ(capture(s, h).status, kBadHandle);  // closed handles are bad too
}

TEST(ServiceDeathTest, MisuseEndsTheProcessWithAReason) {
    // In this style the child process starts the test program anew and runs up to the death
    // statement, instead of carrying on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [](auto&& misuse) {
        // The service is made inside the statement under test, so it lives in the child and each
        // misuse starts with clean books.
        BiometricService s(makeSensor(nullptr, "finger:2x2", "0").sensor, "");
        misuse(s);
    };
    EXPECT_EXIT(run([](BiometricService& s) {
                    int local = 0;
                    s.free(&local);
                }),
                ::testing::ExitedWithCode(3), "not a sample this service handed out");
    EXPECT_EXIT(run([](BiometricService& s) {
                    ULONG h = 0;
                    s.openSession(8, 1, 1, nullptr, 0,
                                  reinterpret_cast<const GUID*>(std::uintptr_t{1}), &h);
                    ULONG unit = 0;
                    WINBIO_BIR* sample = nullptr;
                    SIZE_T size = 0;
                    ULONG reject = 0;
                    s.captureSample(h, 0, 0x20, &unit, &sample, &size, &reject);
                    s.free(sample);
                    // The first free is valid. The second must be told apart from an unknown
                    // pointer, so the service has to remember samples after they are freed.
                    s.free(sample);
                }),
                ::testing::ExitedWithCode(3), "already freed");
    // Unlike a capture on a bad handle, which returns a status, closing a session that is not open
    // ends the process.
    EXPECT_EXIT(run([](BiometricService& s) { s.closeSession(5); }), ::testing::ExitedWithCode(3),
                "no such session is open");
}

TEST(ServiceConfig, UnservableSettingsRefuseEveryOpenWithAReason) {
    // A null setting stands for one that is not given.
    struct Case {
        const char* sensor;
        const char* script;
        const char* delay;
        const char* reason;
    };
    const Case cases[] = {
        {"usb", nullptr, nullptr, "RIDGESCAN_SENSOR=usb is not a sensor this build can serve"},
        {nullptr, "finger,jump", nullptr, "RIDGESCAN_SIM: cannot parse step 'jump'"},
        {nullptr, nullptr, "soon", "RIDGESCAN_SIM_DELAY_MS=soon is not a number"},
    };
    for (const Case& c : cases) {
        SensorChoice choice = makeSensor(c.sensor, c.script, c.delay);
        EXPECT_EQ(choice.sensor, nullptr);
        EXPECT_NE(choice.error.find(c.reason), std::string::npos) << choice.error;
        // A null sensor is allowed here: the service keeps the reason and the status and answers
        // each open with them.
        BiometricService s(std::move(choice.sensor), choice.error, choice.status);
        ULONG h = 9;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(s.openSession(8, 1, 1, nullptr, 0,
                                reinterpret_cast<const GUID*>(std::uintptr_t{1}), &h),
                  kInvalidArg);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.reason), std::string::npos);
        EXPECT_EQ(h, 0u);
    }
    // With only the sensor named, script and delay fall back to defaults that can be served.
    EXPECT_NE(makeSensor("sim", nullptr, nullptr).sensor, nullptr);
}

}  // namespace
