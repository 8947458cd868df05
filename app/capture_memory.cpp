#include "app/capture_memory.h"

#include <algorithm>
#include <cstddef>
#include <memory_resource>

ReusingMemory::~ReusingMemory() {
    for (Block& block : kept_) {
        if (block.address != nullptr) {
            upstream_->deallocate(block.address, block.bytes, block.alignment);
        }
    }
}

std::size_t ReusingMemory::keptBlocks() const {
    std::size_t count = 0;
    for (const Block& block : kept_) {
        count += block.address != nullptr ? 1 : 0;
    }
    return count;
}

void* ReusingMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
    recent_[nextRecent_] = bytes;
    nextRecent_ = (nextRecent_ + 1) % recent_.size();
    releaseOutsized();
    for (Block& block : kept_) {
        if (block.address != nullptr && block.bytes == bytes && block.alignment == alignment) {
            void* address = block.address;
            block = Block{};
            return address;
        }
    }
    return upstream_->allocate(bytes, alignment);
}

void ReusingMemory::do_deallocate(void* address, std::size_t bytes, std::size_t alignment) {
    Block* slot = nullptr;
    for (Block& block : kept_) {
        if (block.address == nullptr) {
            slot = &block;
            break;
        }
    }
    if (slot == nullptr) {
        // Full: the kept blocks make room in turn.
        slot = &kept_[nextEvict_];
        nextEvict_ = (nextEvict_ + 1) % kept_.size();
        upstream_->deallocate(slot->address, slot->bytes, slot->alignment);
    }
    *slot = Block{address, bytes, alignment};
}

void ReusingMemory::releaseOutsized() {
    // A block up to this many times the largest recent request is still the run's usual size
    // (a capture's bitmap record is about three times its pixels); far past it, it is memory
    // held for a capture that is not coming back.
    constexpr std::size_t kUsualSpread = 8;
    std::size_t largest = 0;
    for (const std::size_t bytes : recent_) {
        largest = std::max(largest, bytes);
    }
    for (Block& block : kept_) {
        if (block.address != nullptr && block.bytes / kUsualSpread > largest) {
            upstream_->deallocate(block.address, block.bytes, block.alignment);
            block = Block{};
        }
    }
}

std::pmr::memory_resource* captureMemory() {
    static ReusingMemory memory;
    return &memory;
}
