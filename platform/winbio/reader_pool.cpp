#include "winbio/reader_pool.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "winbio/diagnostics.h"
#include "winbio/sensor.h"

namespace winbio_standin {

namespace {

// One reader's part in one capture. Shared with the reader's callback, which may come after the
// pool has stopped waiting for it.
struct Slot {
    unsigned order = 0;  // 1 for the first to finish, 0 while it runs
    ReaderCapture capture;
};

bool hasImage(const CaptureOutcome& outcome) {
    return outcome.status >= 0 && outcome.sample.bytes != nullptr;
}

}  // namespace

ReaderPool::ReaderPool(std::vector<std::unique_ptr<PoolReader>> readers, PoolLoop& loop,
                       std::uint64_t cancelPatienceMs)
    : readers_(std::move(readers)), loop_(loop), cancelPatienceMs_(cancelPatienceMs) {}

ReaderPool::~ReaderPool() = default;

CaptureOutcome ReaderPool::capture() {
    if (readers_.empty()) {
        printDiagnostic("capture: no reader is left");
        CaptureOutcome gone;
        gone.status = kDeviceGone;
        return gone;
    }
    auto finished = std::make_shared<unsigned>(0);
    std::vector<std::shared_ptr<Slot>> slots;
    for (const auto& reader : readers_) {
        auto slot = std::make_shared<Slot>();
        slots.push_back(slot);
        reader->start([slot, finished](ReaderCapture capture) {
            if (slot->order == 0) {
                slot->capture = std::move(capture);
                slot->order = ++*finished;
            }
        });
    }
    while (*finished == 0) {
        loop_.runOnce(std::numeric_limits<std::uint64_t>::max());
    }
    std::size_t first = 0;
    while (slots[first]->order != 1) {
        ++first;
    }
    // The others' captures are cancelled and waited for, a bounded time: a driver that never
    // finishes a cancelled capture must not keep the capture just made from being saved.
    for (std::size_t i = 0; i < readers_.size(); ++i) {
        if (i != first && slots[i]->order == 0) {
            readers_[i]->cancel();
        }
    }
    const std::uint64_t deadline = loop_.now() + cancelPatienceMs_;
    while (*finished < readers_.size() && loop_.now() < deadline) {
        loop_.runOnce(deadline);
    }
    ReaderCapture& answer = slots[first]->capture;
    if (!answer.said.empty()) {
        printDiagnostic(answer.said);
    }
    const std::string winner = readers_[first]->name();
    const std::string patience = cancelPatienceMs_ % 1000 == 0
                                     ? std::to_string(cancelPatienceMs_ / 1000) + " s"
                                     : std::to_string(cancelPatienceMs_) + " ms";
    std::vector<std::unique_ptr<PoolReader>> kept;
    for (std::size_t i = 0; i < readers_.size(); ++i) {
        if (i != first && slots[i]->order == 0) {
            printDiagnostic("capture: " + readers_[i]->name() +
                            " did not finish its cancelled capture within " + patience +
                            ": it is left out of later captures");
            abandoned_.push_back(std::move(readers_[i]));
            continue;
        }
        if (i != first && hasImage(slots[i]->capture.outcome)) {
            printDiagnostic("capture: " + readers_[i]->name() + " delivered an image too, after " +
                            winner + ": it is not saved, as every capture takes one image");
        }
        kept.push_back(std::move(readers_[i]));
    }
    readers_ = std::move(kept);
    return std::move(answer.outcome);
}

}  // namespace winbio_standin
