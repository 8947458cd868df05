// Several readers as one sensor: the first to finish answers, an image before another reader's
// failure in the same pass, the others' cancelled captures are waited for a bounded time, every
// open and close is too, and nothing the readers do is dropped without a word. With readers and a
// clock of the test's own, so that no real time passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "winbio/reader_pool.h"
#include "winbio/sample_record.h"
#include "winbio/sensor.h"

namespace {

using namespace winbio_standin;

// Events at moments of a clock that moves only from one event to the next. One pass runs every
// event due at the earliest moment, in the order they were made, as one iteration of GLib's
// main loop dispatches every source that is ready.
class FakeLoop : public PoolLoop {
  public:
    std::uint64_t now() override { return now_; }
    void runOnce(std::uint64_t until) override {
        if (events_.empty() || events_.begin()->first > until) {
            now_ = until;
            return;
        }
        now_ = events_.begin()->first;
        std::vector<std::function<void()>> due;
        while (!events_.empty() && events_.begin()->first == now_) {
            due.push_back(std::move(events_.begin()->second));
            events_.erase(events_.begin());
        }
        for (const auto& action : due) {
            action();
        }
    }
    void at(std::uint64_t time, std::function<void()> action) {
        events_.emplace(time, std::move(action));
    }

  private:
    std::uint64_t now_ = 0;
    std::multimap<std::uint64_t, std::function<void()>> events_;
};

constexpr std::uint64_t kNever = 1'000'000'000;

// What a fake reader does: open after `opensAfter` ms (or refuse to); finish each capture on its
// own after `finishesAfter` ms, as `ends` says; once cancelled, finish `cancelledAfter` ms later
// as cancelled, or with an image if `imageWhenCancelled`, or ignore the cancel; close after
// `closesAfter` ms. kNever: it never does.
struct Behaviour {
    enum class Ends { Image, Rejected, DeviceError };
    std::uint64_t opensAfter = 1;
    bool refusesToOpen = false;
    std::uint64_t finishesAfter = kNever;
    Ends ends = Ends::Image;
    std::uint64_t cancelledAfter = 1;
    bool imageWhenCancelled = false;
    bool ignoresCancel = false;
    std::uint64_t closesAfter = 1;
};

ReaderCapture imageFrom(WINBIO_UNIT_ID unit) {
    ReaderCapture capture;
    capture.outcome.unitId = unit;
    capture.outcome.sample = makeSampleRecord(2, 2, 4);
    capture.said = "capture: unit " + std::to_string(unit) + ": 2 x 2";
    return capture;
}

ReaderCapture failureFrom(WINBIO_UNIT_ID unit, HRESULT status, const std::string& what) {
    ReaderCapture capture;
    capture.outcome.unitId = unit;
    capture.outcome.status = status;
    capture.said = "capture: unit " + std::to_string(unit) + ": " + what;
    return capture;
}

class FakeReader : public PoolReader {
  public:
    FakeReader(FakeLoop& loop, WINBIO_UNIT_ID unit, Behaviour behaviour,
               std::vector<std::string>& calls)
        : loop_(loop), unit_(unit), behaviour_(behaviour), calls_(calls) {}

    std::string name() const override { return "unit " + std::to_string(unit_) + ", fake"; }
    UnitDescription describe() const override {
        UnitDescription unit;
        unit.unitId = unit_;
        unit.model = "fake " + std::to_string(unit_);
        return unit;
    }

    void open(std::function<void(ReaderOpen)> finished) override {
        calls_.push_back("open " + std::to_string(unit_));
        ReaderOpen result;
        result.opened = !behaviour_.refusesToOpen;
        result.said = behaviour_.refusesToOpen ? "unit " + std::to_string(unit_) + " refused" : "";
        after(behaviour_.opensAfter,
              [finished = std::move(finished), result] { finished(result); });
    }

    void start(std::function<void(ReaderCapture)> finished) override {
        calls_.push_back("start " + std::to_string(unit_));
        finished_ = std::make_shared<std::function<void(ReaderCapture)>>(std::move(finished));
        ReaderCapture capture = imageFrom(unit_);
        if (behaviour_.ends == Behaviour::Ends::Rejected) {
            capture = failureFrom(unit_, kBadCapture, "rejected");
            capture.outcome.rejectDetail = 9;
        } else if (behaviour_.ends == Behaviour::Ends::DeviceError) {
            capture = failureFrom(unit_, kDeviceGone, "device error");
        }
        finishAfter(behaviour_.finishesAfter, std::move(capture));
    }

    void cancel() override {
        calls_.push_back("cancel " + std::to_string(unit_));
        if (!behaviour_.ignoresCancel && finished_) {
            ReaderCapture cancelled = failureFrom(unit_, kFail, "cancelled");
            cancelled.cancelled = true;
            finishAfter(behaviour_.cancelledAfter,
                        behaviour_.imageWhenCancelled ? imageFrom(unit_) : std::move(cancelled));
        }
    }

    void close(std::function<void()> finished) override {
        calls_.push_back("close " + std::to_string(unit_));
        after(behaviour_.closesAfter, std::move(finished));
    }

  private:
    void after(std::uint64_t delay, std::function<void()> action) {
        if (delay != kNever) {
            loop_.at(loop_.now() + delay, std::move(action));
        }
    }

    // Finishes the running capture with `capture` after `delay`, unless it has finished by then.
    void finishAfter(std::uint64_t delay, ReaderCapture capture) {
        const auto once = finished_;
        auto held = std::make_shared<ReaderCapture>(std::move(capture));
        after(delay, [once, held] {
            if (*once) {
                const auto finished = std::move(*once);
                *once = nullptr;
                finished(std::move(*held));
            }
        });
    }

    FakeLoop& loop_;
    WINBIO_UNIT_ID unit_;
    Behaviour behaviour_;
    std::vector<std::string>& calls_;
    std::shared_ptr<std::function<void(ReaderCapture)>> finished_;
};

// Two fake readers, units 1 and 2, in a pool on a fake loop.
struct TwoReaders {
    TwoReaders(const Behaviour& first, const Behaviour& second) {
        std::vector<std::unique_ptr<PoolReader>> readers;
        readers.push_back(std::make_unique<FakeReader>(loop, 1, first, calls));
        readers.push_back(std::make_unique<FakeReader>(loop, 2, second, calls));
        pool.emplace(std::move(readers), loop);
    }
    // The calls of `kind` ("start", "cancel", "close"...) since the last look, and no others.
    std::vector<std::string> take(const std::string& kind) {
        std::vector<std::string> taken;
        for (const std::string& call : calls) {
            if (call.starts_with(kind)) {
                taken.push_back(call);
            }
        }
        calls.clear();
        return taken;
    }
    FakeLoop loop;
    std::vector<std::string> calls;
    std::optional<ReaderPool> pool;
};

// What one capture of the pool came to, and said.
struct Captured {
    CaptureOutcome outcome;
    std::string said;
};

Captured captureFrom(ReaderPool& pool) {
    testing::internal::CaptureStderr();
    Captured captured{pool.capture(), ""};
    captured.said = testing::internal::GetCapturedStderr();
    return captured;
}

TEST(ReaderPool, TheFirstReaderAnswersAndNoOtherIsAwaitedForeverOrDroppedSilently) {
    struct Case {
        const char* name;
        Behaviour first;
        Behaviour second;
        WINBIO_UNIT_ID answers;
        std::string said;                  // standard error of the first capture
        std::vector<std::string> started;  // the readers the second capture starts
    };
    const Behaviour answers{.finishesAfter = 5};
    const Case cases[] = {
        {"the other finishes its cancelled capture as cancelled",
         answers,
         {},
         1,
         "winbio: capture: unit 1: 2 x 2\n",
         {"start 1", "start 2"}},
        {"the second-listed reader finishes first",
         answers,
         {.finishesAfter = 3},
         2,
         "winbio: capture: unit 2: 2 x 2\n",
         {"start 1", "start 2"}},
        {"the other ignores its cancel",
         answers,
         {.ignoresCancel = true},
         1,
         "winbio: capture: unit 1: 2 x 2\n"
         "winbio: capture: unit 2, fake did not finish its cancelled capture within 3 s: it is "
         "left out of later captures\n",
         {"start 1"}},
        {"both finish in one pass: the first to be dispatched answers",
         answers,
         {.finishesAfter = 5},
         1,
         "winbio: capture: unit 1: 2 x 2\n"
         "winbio: capture: unit 2, fake delivered an image too, after unit 1, fake: it is not "
         "saved, as every capture takes one image\n",
         {"start 1", "start 2"}},
        {"the other still returns an image once cancelled",
         answers,
         {.imageWhenCancelled = true},
         1,
         "winbio: capture: unit 1: 2 x 2\n"
         "winbio: capture: unit 2, fake delivered an image too, after unit 1, fake: it is not "
         "saved, as every capture takes one image\n",
         {"start 1", "start 2"}},
        {"the other finishes just within the wait",
         answers,
         {.cancelledAfter = 2999},
         1,
         "winbio: capture: unit 1: 2 x 2\n",
         {"start 1", "start 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoReaders two(c.first, c.second);
        two.pool->open();
        two.calls.clear();
        const Captured first = captureFrom(*two.pool);
        EXPECT_EQ(first.said, c.said);
        EXPECT_EQ(first.outcome.status, kOk);
        EXPECT_EQ(first.outcome.unitId, c.answers);
        EXPECT_NE(first.outcome.sample.bytes, nullptr);
        // The capture was handed back within the wait for the other reader, on the test's clock.
        EXPECT_LE(two.loop.now(), 1 + 5 + PoolPatience{}.cancel);

        two.calls.clear();
        captureFrom(*two.pool);
        EXPECT_EQ(two.take("start"), c.started);
    }
}

// A finger on one reader and a swipe another rejects, or a fault of another, in the same pass:
// the image answers, and the other's failure is said with its unit. So does an image a cancelled
// reader still delivers, where the first to finish had none. Where no reader has an image, the
// first to finish answers, and every failure is said.
TEST(ReaderPool, AnImageAnswersBeforeAnotherReadersRejectOrFault) {
    using Ends = Behaviour::Ends;
    const Behaviour rejects{.finishesAfter = 5, .ends = Ends::Rejected};
    const Behaviour fails{.finishesAfter = 5, .ends = Ends::DeviceError};
    struct Case {
        const char* name;
        Behaviour first;
        Behaviour second;
        HRESULT status;
        WINBIO_UNIT_ID unit;
        std::string said;
    };
    const std::string answered = "winbio: capture: unit 2: 2 x 2\n";
    const Case cases[] = {
        {"a reject and an image in one pass",
         rejects,
         {.finishesAfter = 5},
         kOk,
         2,
         answered + "winbio: capture: unit 1: rejected; the image of unit 2, fake answers the "
                    "capture\n"},
        {"a device error and an image in one pass",
         fails,
         {.finishesAfter = 5},
         kOk,
         2,
         answered + "winbio: capture: unit 1: device error; the image of unit 2, fake answers "
                    "the capture\n"},
        {"a reject, then an image once the other is cancelled",
         rejects,
         {.imageWhenCancelled = true},
         kOk,
         2,
         answered + "winbio: capture: unit 1: rejected; the image of unit 2, fake answers the "
                    "capture\n"},
        {"a reject, and the other cancelled",
         rejects,
         {},
         kBadCapture,
         1,
         "winbio: capture: unit 1: rejected\n"},
        {"the second rejects in the same pass as the first's image",
         {.finishesAfter = 5},
         rejects,
         kOk,
         1,
         "winbio: capture: unit 1: 2 x 2\n"
         "winbio: capture: unit 2: rejected; the image of unit 1, fake answers the capture\n"},
        {"both reject in one pass", rejects, rejects, kBadCapture, 1,
         "winbio: capture: unit 1: rejected\nwinbio: capture: unit 2: rejected\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoReaders two(c.first, c.second);
        two.pool->open();
        const Captured captured = captureFrom(*two.pool);
        EXPECT_EQ(captured.outcome.status, c.status);
        EXPECT_EQ(captured.outcome.unitId, c.unit);
        EXPECT_EQ(captured.outcome.sample.bytes != nullptr, c.status == kOk);
        EXPECT_EQ(captured.outcome.rejectDetail, c.status == kBadCapture ? 9u : 0u);
        EXPECT_EQ(captured.said, c.said);
    }
}

// A reader that never finishes opening is left out once the wait for it ends, and the others
// serve; with none left, every capture fails as with no reader. One that opens after the wait is
// closed then. At the end, a reader that never finishes closing is let go of once the wait for
// it ends, and one left out with its capture running is closed if it finishes within that wait.
TEST(ReaderPool, EveryWaitOnAReaderHasALimit) {
    const PoolPatience patience;
    {
        SCOPED_TRACE("the second never opens");
        TwoReaders two({.finishesAfter = 5}, {.opensAfter = kNever});
        const auto openings = two.pool->open();
        ASSERT_EQ(openings.size(), 2u);
        EXPECT_EQ(openings[0].opened, ReaderPool::Opened::Yes);
        EXPECT_EQ(openings[1].opened, ReaderPool::Opened::NotInTime);
        EXPECT_EQ(openings[1].result.said, "unit 2, fake did not open within 10 s: it is left out");
        EXPECT_EQ(two.loop.now(), patience.open);
        EXPECT_EQ(two.pool->size(), 1u);
        EXPECT_EQ(two.take("cancel"), std::vector<std::string>{"cancel 2"});
        const Captured captured = captureFrom(*two.pool);
        EXPECT_EQ(captured.outcome.unitId, 1u);
        EXPECT_EQ(two.take("start"), std::vector<std::string>{"start 1"});
    }
    {
        SCOPED_TRACE("neither opens, one refuses");
        TwoReaders two({.opensAfter = kNever}, {.refusesToOpen = true});
        const auto openings = two.pool->open();
        EXPECT_EQ(openings[0].opened, ReaderPool::Opened::NotInTime);
        EXPECT_EQ(openings[1].opened, ReaderPool::Opened::No);
        EXPECT_EQ(openings[1].result.said, "unit 2 refused");
        EXPECT_EQ(two.pool->size(), 0u);
        const Captured captured = captureFrom(*two.pool);
        EXPECT_EQ(captured.outcome.status, kDeviceGone);
        EXPECT_EQ(captured.said, "winbio: capture: no reader is left\n");
    }
    {
        SCOPED_TRACE("the second opens after the wait, and is closed then");
        TwoReaders two({.finishesAfter = 20000}, {.opensAfter = 15000});
        two.pool->open();
        EXPECT_EQ(two.pool->size(), 1u);
        two.calls.clear();
        const Captured captured = captureFrom(*two.pool);
        EXPECT_EQ(captured.outcome.unitId, 1u);
        EXPECT_EQ(two.calls, (std::vector<std::string>{"start 1", "close 2"}));
    }
    // At the end: each reader is closed, and the wait for them is bounded.
    const struct {
        const char* name;
        Behaviour second;
        bool leftOutFirst;  // a capture first, in which the second is left out
        std::string said;
        std::vector<std::string> closes;
        bool waitsItsWholeBound;
    } ends[] = {
        {"a reader never closes",
         {.closesAfter = kNever},
         false,
         "winbio: unit 2, fake did not close within 3 s: it is let go of as it is\n",
         {"close 1", "close 2"},
         true},
        {"left out, its capture never finishes",
         {.ignoresCancel = true},
         true,
         "winbio: unit 2, fake has still not finished what it was cancelled in: it is let go of "
         "as it is\n",
         {"close 1"},
         true},
        // Its image comes too late for any capture: freed, and said to be.
        {"left out, its capture finishes within the wait at the end, and it is closed then",
         {.finishesAfter = 4000, .ignoresCancel = true},
         true,
         "winbio: capture: unit 2, fake delivered an image after it was left out: it is not "
         "saved\n",
         {"close 1", "close 2"},
         false},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        TwoReaders two({.finishesAfter = 5}, end.second);
        two.pool->open();
        captureFrom(*two.pool);
        EXPECT_EQ(two.pool->size(), end.leftOutFirst ? 1u : 2u);
        const std::uint64_t last = two.loop.now();
        two.calls.clear();
        testing::internal::CaptureStderr();
        two.pool.reset();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), end.said);
        EXPECT_EQ(two.take("close"), end.closes);
        if (end.waitsItsWholeBound) {
            EXPECT_EQ(two.loop.now(), last + patience.close);
        } else {
            EXPECT_LT(two.loop.now(), last + patience.close);
        }
    }
}

}  // namespace
