#include "app/capture_memory.h"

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

std::pmr::memory_resource* captureMemory() {
    static ReusingMemory memory;
    return &memory;
}
