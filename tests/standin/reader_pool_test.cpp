// Several readers as one sensor: the first to finish answers, the others' cancelled captures are
// waited for a bounded time, and nothing they do is dropped without a word. With readers and a
// clock of the test's own, so that no real time passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "winbio/reader_pool.h"
#include "winbio/sample_record.h"
#include "winbio/sensor.h"

namespace {

using namespace winbio_standin;

// Events at moments of a clock that moves only from one event to the next.
class FakeLoop : public PoolLoop {
  public:
    std::uint64_t now() override { return now_; }
    void runOnce(std::uint64_t until) override {
        if (events_.empty() || events_.begin()->first > until) {
            now_ = until;
            return;
        }
        auto event = events_.begin();
        now_ = event->first;
        const std::function<void()> action = std::move(event->second);
        events_.erase(event);
        action();
    }
    void at(std::uint64_t time, std::function<void()> action) {
        events_.emplace(time, std::move(action));
    }

  private:
    std::uint64_t now_ = 0;
    std::multimap<std::uint64_t, std::function<void()>> events_;
};

// What a fake reader does with each capture: finish on its own after `finishesAfter` ms, with an
// image or as a rejected swipe; once cancelled, finish `cancelledAfter` ms later as cancelled,
// or with an image if `imageWhenCancelled`; or ignore the cancel.
struct Behaviour {
    std::uint64_t finishesAfter = 1000000;
    bool image = true;
    std::uint64_t cancelledAfter = 1;
    bool imageWhenCancelled = false;
    bool ignoresCancel = false;
};

ReaderCapture imageFrom(WINBIO_UNIT_ID unit) {
    ReaderCapture capture;
    capture.outcome.unitId = unit;
    capture.outcome.sample = makeSampleRecord(2, 2, 4);
    capture.said = "capture: unit " + std::to_string(unit) + ": 2 x 2";
    return capture;
}

ReaderCapture failureFrom(WINBIO_UNIT_ID unit, HRESULT status, const std::string& said) {
    ReaderCapture capture;
    capture.outcome.unitId = unit;
    capture.outcome.status = status;
    capture.said = said;
    return capture;
}

class FakeReader : public PoolReader {
  public:
    FakeReader(FakeLoop& loop, WINBIO_UNIT_ID unit, Behaviour behaviour,
               std::vector<std::string>& calls)
        : loop_(loop), unit_(unit), behaviour_(behaviour), calls_(calls) {}

    std::string name() const override { return "unit " + std::to_string(unit_) + ", fake"; }

    void start(std::function<void(ReaderCapture)> finished) override {
        calls_.push_back("start " + std::to_string(unit_));
        finished_ = std::make_shared<std::function<void(ReaderCapture)>>(std::move(finished));
        finishAfter(behaviour_.finishesAfter, behaviour_.image
                                                  ? imageFrom(unit_)
                                                  : failureFrom(unit_, kBadCapture, "rejected"));
    }

    void cancel() override {
        calls_.push_back("cancel " + std::to_string(unit_));
        if (!behaviour_.ignoresCancel) {
            finishAfter(behaviour_.cancelledAfter, behaviour_.imageWhenCancelled
                                                       ? imageFrom(unit_)
                                                       : failureFrom(unit_, kFail, "cancelled"));
        }
    }

  private:
    // Finishes the running capture with `capture` after `delay`, unless it has finished by then.
    void finishAfter(std::uint64_t delay, ReaderCapture capture) {
        const auto once = finished_;
        auto held = std::make_shared<ReaderCapture>(std::move(capture));
        loop_.at(loop_.now() + delay, [once, held] {
            if (*once) {
                (*once)(std::move(*held));
                *once = nullptr;
            }
        });
    }

    FakeLoop& loop_;
    WINBIO_UNIT_ID unit_;
    Behaviour behaviour_;
    std::vector<std::string>& calls_;
    std::shared_ptr<std::function<void(ReaderCapture)>> finished_;
};

TEST(ReaderPool, TheFirstReaderAnswersAndNoOtherIsAwaitedForeverOrDroppedSilently) {
    struct Case {
        const char* name;
        Behaviour first;  // unit 1: finishes first, with an image
        Behaviour second;
        std::string said;                  // standard error of the first capture
        std::vector<std::string> started;  // the readers the second capture starts
    };
    const Behaviour answers{.finishesAfter = 5};
    const Case cases[] = {
        {"the other finishes its cancelled capture as cancelled",
         answers,
         {},
         "winbio: capture: unit 1: 2 x 2\n",
         {"start 1", "start 2"}},
        {"the other ignores its cancel",
         answers,
         {.ignoresCancel = true},
         "winbio: capture: unit 1: 2 x 2\n"
         "winbio: capture: unit 2, fake did not finish its cancelled capture within 3 s: it is "
         "left out of later captures\n",
         {"start 1"}},
        {"both finish in one pass",
         answers,
         {.finishesAfter = 5},
         "winbio: capture: unit 1: 2 x 2\n"
         "winbio: capture: unit 2, fake delivered an image too, after unit 1, fake: it is not "
         "saved, as every capture takes one image\n",
         {"start 1", "start 2"}},
        {"the other still returns an image once cancelled",
         answers,
         {.imageWhenCancelled = true},
         "winbio: capture: unit 1: 2 x 2\n"
         "winbio: capture: unit 2, fake delivered an image too, after unit 1, fake: it is not "
         "saved, as every capture takes one image\n",
         {"start 1", "start 2"}},
        {"the other finishes just within the wait",
         answers,
         {.cancelledAfter = 2999},
         "winbio: capture: unit 1: 2 x 2\n",
         {"start 1", "start 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLoop loop;
        std::vector<std::string> calls;
        std::vector<std::unique_ptr<PoolReader>> readers;
        readers.push_back(std::make_unique<FakeReader>(loop, 1, c.first, calls));
        readers.push_back(std::make_unique<FakeReader>(loop, 2, c.second, calls));
        ReaderPool pool(std::move(readers), loop);

        testing::internal::CaptureStderr();
        const CaptureOutcome outcome = pool.capture();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        EXPECT_EQ(outcome.status, kOk);
        EXPECT_EQ(outcome.unitId, 1u);
        EXPECT_NE(outcome.sample.bytes, nullptr);
        // The capture was handed back within the wait for the other reader, on the test's clock.
        EXPECT_LE(loop.now(), 5 + ReaderPool::kCancelPatienceMs);

        calls.clear();
        testing::internal::CaptureStderr();
        pool.capture();
        testing::internal::GetCapturedStderr();
        std::vector<std::string> started;
        for (const std::string& call : calls) {
            if (call.starts_with("start")) {
                started.push_back(call);
            }
        }
        EXPECT_EQ(started, c.started);
    }
}

// A swipe the first reader rejects answers the capture as well: a finger was on it.
TEST(ReaderPool, ARejectedSwipeAnswersTooAndItsReasonIsSaid) {
    FakeLoop loop;
    std::vector<std::string> calls;
    std::vector<std::unique_ptr<PoolReader>> readers;
    readers.push_back(std::make_unique<FakeReader>(
        loop, 1, Behaviour{.finishesAfter = 5, .image = false}, calls));
    readers.push_back(std::make_unique<FakeReader>(loop, 2, Behaviour{}, calls));
    ReaderPool pool(std::move(readers), loop);
    testing::internal::CaptureStderr();
    const CaptureOutcome outcome = pool.capture();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "winbio: rejected\n");
    EXPECT_EQ(outcome.status, kBadCapture);
    EXPECT_EQ(outcome.unitId, 1u);
    EXPECT_EQ(calls, (std::vector<std::string>{"start 1", "start 2", "cancel 2"}));
}

}  // namespace
