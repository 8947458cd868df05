#include "winbio/reader_pool.h"

#include <algorithm>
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

struct ReaderPool::Member {
    enum class State {
        Unopened,
        Opening,
        Serving,
        LeftOut,  // not waited for any more; closed once what it runs finishes
        Closing,
        Closed,  // or never opened: nothing more to do with it
    };
    std::unique_ptr<PoolReader> reader;
    State state = State::Unopened;
};

namespace {

using Member = ReaderPool::Member;
using State = Member::State;

// Closes a reader whose open or capture finished after the pool had stopped waiting for it.
void closeLate(const std::shared_ptr<Member>& member) {
    member->state = State::Closing;
    const std::weak_ptr<Member> weak = member;
    member->reader->close([weak] {
        if (const auto closed = weak.lock()) {
            closed->state = State::Closed;
        }
    });
}

// One reader's part in one capture. Shared with the reader's callback, which may come after the
// pool has stopped waiting for it.
struct Slot {
    unsigned order = 0;  // 1 for the first to finish, 0 while it runs
    ReaderCapture capture;
};

std::string patienceText(std::uint64_t ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

bool hasImage(const CaptureOutcome& outcome) {
    return outcome.status >= 0 && outcome.sample.bytes != nullptr;
}

}  // namespace

ReaderPool::ReaderPool(std::vector<std::unique_ptr<PoolReader>> readers, PoolLoop& loop,
                       PoolPatience patience)
    : loop_(loop), patience_(patience) {
    for (auto& reader : readers) {
        members_.push_back(std::make_shared<Member>());
        members_.back()->reader = std::move(reader);
    }
}

ReaderPool::~ReaderPool() {
    for (const auto& member : members_) {
        if (member->state == State::Serving) {
            closeLate(member);
        }
    }
    const auto waiting = [this] {
        return std::any_of(members_.begin(), members_.end(), [](const auto& member) {
            return member->state == State::Closing || member->state == State::LeftOut;
        });
    };
    const std::uint64_t deadline = loop_.now() + patience_.close;
    while (waiting() && loop_.now() < deadline) {
        loop_.runOnce(deadline);
    }
    for (const auto& member : members_) {
        if (member->state == State::Closing) {
            printDiagnostic(member->reader->name() + " did not close within " +
                            patienceText(patience_.close) + ": it is let go of as it is");
        } else if (member->state == State::LeftOut) {
            printDiagnostic(member->reader->name() +
                            " has still not finished what it was cancelled in: it is let go of "
                            "as it is");
        }
    }
}

void ReaderPool::sweep() {
    members_.erase(
        std::remove_if(members_.begin(), members_.end(),
                       [](const auto& member) { return member->state == State::Closed; }),
        members_.end());
}

std::size_t ReaderPool::size() const {
    return static_cast<std::size_t>(
        std::count_if(members_.begin(), members_.end(),
                      [](const auto& member) { return member->state == State::Serving; }));
}

std::vector<UnitDescription> ReaderPool::units() const {
    std::vector<UnitDescription> units;
    for (const auto& member : members_) {
        if (member->state == State::Serving) {
            units.push_back(member->reader->describe());
        }
    }
    return units;
}

std::vector<ReaderPool::Opening> ReaderPool::open() {
    auto results = std::make_shared<std::vector<Opening>>(members_.size());
    auto finished = std::make_shared<std::size_t>(0);
    std::size_t opening = 0;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const auto& member = members_[i];
        if (member->state != State::Unopened) {
            continue;
        }
        member->state = State::Opening;
        ++opening;
        const std::weak_ptr<Member> weak = member;
        member->reader->open([weak, i, results, finished](ReaderOpen result) {
            const auto opened = weak.lock();
            if (!opened) {
                return;
            }
            if (opened->state == State::Opening) {
                const bool ok = result.opened;
                (*results)[i] = {ok ? Opened::Yes : Opened::No, std::move(result)};
                opened->state = ok ? State::Serving : State::Closed;
                ++*finished;
            } else if (opened->state == State::LeftOut) {
                // Opened after the wait for it: nothing uses it, and it is closed.
                if (result.opened) {
                    closeLate(opened);
                } else {
                    opened->state = State::Closed;
                }
            }
        });
    }
    // An open that never finishes (a driver waiting on a device that never answers) must not
    // keep the others from serving.
    const std::uint64_t deadline = loop_.now() + patience_.open;
    while (*finished < opening && loop_.now() < deadline) {
        loop_.runOnce(deadline);
    }
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (members_[i]->state == State::Opening) {
            members_[i]->reader->cancel();
            members_[i]->state = State::LeftOut;
            (*results)[i].opened = Opened::NotInTime;
            (*results)[i].result.said = members_[i]->reader->name() + " did not open within " +
                                        patienceText(patience_.open) + ": it is left out";
        }
    }
    std::vector<Opening> done = *results;
    sweep();
    return done;
}

CaptureOutcome ReaderPool::capture() {
    sweep();
    std::vector<std::shared_ptr<Member>> serving;
    for (const auto& member : members_) {
        if (member->state == State::Serving) {
            serving.push_back(member);
        }
    }
    if (serving.empty()) {
        printDiagnostic("capture: no reader is left");
        CaptureOutcome gone;
        gone.status = kDeviceGone;
        return gone;
    }
    auto finished = std::make_shared<unsigned>(0);
    std::vector<std::shared_ptr<Slot>> slots;
    for (const auto& member : serving) {
        auto slot = std::make_shared<Slot>();
        slots.push_back(slot);
        const std::weak_ptr<Member> weak = member;
        member->reader->start([slot, finished, weak](ReaderCapture capture) {
            if (slot->order != 0) {
                return;
            }
            slot->capture = std::move(capture);
            slot->order = ++*finished;
            const auto late = weak.lock();
            if (late && late->state == State::LeftOut) {
                // Its capture was over long ago: a finger's image that comes now goes unsaved,
                // and is said to, as nothing else would tell of it.
                if (hasImage(slot->capture.outcome)) {
                    printDiagnostic("capture: " + late->reader->name() +
                                    " delivered an image after it was left out: it is not saved");
                }
                closeLate(late);
            }
        });
    }
    // One pass of the loop runs every event that is due, and several readers may finish in it.
    while (*finished == 0) {
        loop_.runOnce(std::numeric_limits<std::uint64_t>::max());
    }
    // The others' captures are cancelled and waited for, a bounded time: a driver that never
    // finishes a cancelled capture must not keep the capture just made from being saved.
    for (std::size_t i = 0; i < serving.size(); ++i) {
        if (slots[i]->order == 0) {
            serving[i]->reader->cancel();
        }
    }
    const std::uint64_t deadline = loop_.now() + patience_.cancel;
    while (*finished < serving.size() && loop_.now() < deadline) {
        loop_.runOnce(deadline);
    }
    // The first to finish answers, unless it has no image and another has: a finger's image,
    // whether it came in the same pass or from a reader that finished once cancelled, is never
    // thrown away for a swipe another reader rejected or a fault of another.
    const auto firstWith = [&slots](bool image) {
        std::size_t best = slots.size();
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const bool fits = slots[i]->order != 0 &&
                              (!image || hasImage(slots[i]->capture.outcome)) &&
                              (best == slots.size() || slots[i]->order < slots[best]->order);
            best = fits ? i : best;
        }
        return best;
    };
    std::size_t answer = firstWith(true);
    if (answer == slots.size()) {
        answer = firstWith(false);
    }
    ReaderCapture& answered = slots[answer]->capture;
    const bool image = hasImage(answered.outcome);
    if (!answered.said.empty()) {
        printDiagnostic(answered.said);
    }
    const std::string winner = serving[answer]->reader->name();
    for (std::size_t i = 0; i < serving.size(); ++i) {
        const ReaderCapture& other = slots[i]->capture;
        if (i == answer) {
            continue;
        }
        if (slots[i]->order == 0) {
            printDiagnostic("capture: " + serving[i]->reader->name() +
                            " did not finish its cancelled capture within " +
                            patienceText(patience_.cancel) + ": it is left out of later captures");
            serving[i]->state = State::LeftOut;
        } else if (hasImage(other.outcome)) {
            printDiagnostic("capture: " + serving[i]->reader->name() +
                            " delivered an image too, after " + winner +
                            ": it is not saved, as every capture takes one image");
        } else if (!other.cancelled && !other.said.empty()) {
            printDiagnostic(image ? other.said + "; the image of " + winner + " answers the capture"
                                  : other.said);
        }
    }
    return std::move(answered.outcome);
}

}  // namespace winbio_standin
