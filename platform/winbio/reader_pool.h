// Several readers as one sensor, as the system pool is on Windows: each capture waits on all of
// them, and the first to finish (with an image, or with a swipe it rejects) answers it. Apart
// from libfprint, behind a small start/cancel interface and an event loop, so that its waiting
// is tested with readers and a clock of the tests' own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "winbio/sensor.h"

namespace winbio_standin {

// What one reader's capture came to, and what is said of it on standard error should it be the
// one that answers.
struct ReaderCapture {
    CaptureOutcome outcome;
    std::string said;
};

// One reader of the pool.
class PoolReader {
  public:
    virtual ~PoolReader() = default;
    // How it is named in messages: its unit number and its name.
    virtual std::string name() const = 0;
    // Starts a capture, which ends by calling `finished` once, from the loop, with its outcome;
    // where the reader never finishes it, never.
    virtual void start(std::function<void(ReaderCapture)> finished) = 0;
    // Asks the capture it runs to end soon: it finishes as cancelled, or with what it had.
    virtual void cancel() = 0;
};

// What the pool waits on: the readers' events, on a clock of milliseconds.
class PoolLoop {
  public:
    virtual ~PoolLoop() = default;
    virtual std::uint64_t now() = 0;
    // Runs what is due, waiting for the next event no later than `until` (on this clock).
    virtual void runOnce(std::uint64_t until) = 0;
};

class ReaderPool {
  public:
    // How long the other readers' cancelled captures are waited for once one has answered.
    static constexpr std::uint64_t kCancelPatienceMs = 3000;

    ReaderPool(std::vector<std::unique_ptr<PoolReader>> readers, PoolLoop& loop,
               std::uint64_t cancelPatienceMs = kCancelPatienceMs);
    ~ReaderPool();
    ReaderPool(const ReaderPool&) = delete;
    ReaderPool& operator=(const ReaderPool&) = delete;

    // The first reader's outcome. The others are cancelled and waited for a bounded time: a
    // reader that does not finish by then is named on standard error and left out of later
    // captures; an image another reader delivers meanwhile is named too, and not kept.
    CaptureOutcome capture();

    // The readers still in the pool.
    std::size_t size() const { return readers_.size(); }

  private:
    std::vector<std::unique_ptr<PoolReader>> readers_;
    // Left out with a capture still running: kept until the pool goes, closed then.
    std::vector<std::unique_ptr<PoolReader>> abandoned_;
    PoolLoop& loop_;
    std::uint64_t cancelPatienceMs_;
};

}  // namespace winbio_standin
