// Several readers as one sensor, as the system pool is on Windows: each capture waits on all of
// them, and the first to finish answers it, an image before a swipe another reader rejects in
// the same moment. Apart from libfprint, behind a small open/start/cancel/close interface and an
// event loop, so that its waiting is tested with readers and a clock of the tests' own. Every
// wait on a reader has a limit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "winbio/fprint_mapping.h"
#include "winbio/sensor.h"

namespace winbio_standin {

// What one reader's capture came to, and what is said of it on standard error.
struct ReaderCapture {
    CaptureOutcome outcome;
    std::string said;
    bool cancelled = false;  // ended by the pool's cancel, not by a finger or a fault
};

// Whether a reader opened, and if not, why, for standard error.
struct ReaderOpen {
    bool opened = false;
    std::string said;
    OpenRefusal refusal = OpenRefusal::Other;
};

// One reader of the pool.
class PoolReader {
  public:
    virtual ~PoolReader() = default;
    // How it is named in messages: its unit number and its name.
    virtual std::string name() const = 0;
    // What the pool's unit list says of it.
    virtual UnitDescription describe() const = 0;
    // Opens it, which ends by calling `finished` once, from the loop; where the reader never
    // finishes opening, never.
    virtual void open(std::function<void(ReaderOpen)> finished) = 0;
    // Starts a capture, which ends by calling `finished` once, from the loop, with its outcome;
    // where the reader never finishes it, never.
    virtual void start(std::function<void(ReaderCapture)> finished) = 0;
    // Asks the open or the capture it runs to end soon: it finishes as cancelled, or with what it
    // had.
    virtual void cancel() = 0;
    // Closes the open reader, which ends by calling `finished` once, from the loop; where the
    // reader never finishes closing, never.
    virtual void close(std::function<void()> finished) = 0;
};

// What the pool waits on: the readers' events, on a clock of milliseconds.
class PoolLoop {
  public:
    virtual ~PoolLoop() = default;
    virtual std::uint64_t now() = 0;
    // Runs every event that is due, waiting for the next one no later than `until` (on this
    // clock) where none is.
    virtual void runOnce(std::uint64_t until) = 0;
};

// How long each wait on the readers lasts, in milliseconds.
struct PoolPatience {
    std::uint64_t open = 10000;   // for the readers to open
    std::uint64_t cancel = 3000;  // for the other readers' cancelled captures, once one answered
    std::uint64_t close = 3000;   // for the readers to close, at the end
};

class ReaderPool {
  public:
    // The readers, not open yet.
    ReaderPool(std::vector<std::unique_ptr<PoolReader>> readers, PoolLoop& loop,
               PoolPatience patience = {});
    // Closes every reader, and waits for them a bounded time: one that does not close by then,
    // or whose cancelled capture still runs, is let go of as it is.
    ~ReaderPool();
    ReaderPool(const ReaderPool&) = delete;
    ReaderPool& operator=(const ReaderPool&) = delete;

    // What became of a reader's open.
    enum class Opened { Yes, No, NotInTime };
    struct Opening {
        Opened opened = Opened::No;
        ReaderOpen result;  // where it finished
    };
    // Opens every reader at once and waits for them a bounded time. Those that open serve; one
    // that does not open in time is left out, and closed should it open later. What became of
    // each, in their order.
    std::vector<Opening> open();

    // One capture from whichever reader a finger touches first: of the readers that finish in
    // the same pass of the loop, the first with an image answers, else the first to finish. The
    // others are cancelled and waited for a bounded time; an image one of them still delivers
    // answers a capture that has none. Each reader's failure that did not answer is said, and
    // so is an image not saved; a reader that does not finish its cancelled capture in time is
    // named and left out of later captures, and closed once it finishes.
    CaptureOutcome capture();

    // The readers that serve.
    std::size_t size() const;
    // What each reader that serves says of itself, in their order.
    std::vector<UnitDescription> units() const;

    // The state of one reader, shared with the callbacks that may come after the pool stopped
    // waiting for them.
    struct Member;

  private:
    // Lets go of the readers left out that have closed since.
    void sweep();

    std::vector<std::shared_ptr<Member>> members_;
    PoolLoop& loop_;
    PoolPatience patience_;
};

}  // namespace winbio_standin
