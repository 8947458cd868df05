#pragma once

#include <array>
#include <cstddef>
#include <memory_resource>

// A memory resource that keeps the blocks handed back to it and hands the same blocks out again
// for requests of the same size. Every capture of a run needs the same large buffers (the copy
// of the pixels, the bitmap record, the write block); taking them from here means their pages
// are faulted in once per run instead of once per capture. Kept blocks go back upstream when a
// new one does not fit among them, when they are far larger than anything the last few requests
// asked for (one huge capture in a run of small ones is not kept for the rest of the run), and
// when the resource is destroyed.
class ReusingMemory final : public std::pmr::memory_resource {
  public:
    explicit ReusingMemory(std::pmr::memory_resource* upstream = std::pmr::new_delete_resource())
        : upstream_(upstream) {}
    ~ReusingMemory() override;
    ReusingMemory(const ReusingMemory&) = delete;
    ReusingMemory& operator=(const ReusingMemory&) = delete;

    // Blocks kept for reuse right now.
    std::size_t keptBlocks() const;

  private:
    struct Block {
        void* address = nullptr;
        std::size_t bytes = 0;
        std::size_t alignment = 0;
    };

    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* address, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }

    // Gives back the kept blocks far larger than any recent request.
    void releaseOutsized();

    std::pmr::memory_resource* upstream_;
    // A capture gives back three blocks; a few more let two sizes alternate.
    std::array<Block, 6> kept_{};
    std::size_t nextEvict_ = 0;
    // The sizes of the last requests, as many as two captures make: what the run asks for now.
    std::array<std::size_t, 6> recent_{};
    std::size_t nextRecent_ = 0;
};

// The program's buffers for captures, for as long as the program runs.
std::pmr::memory_resource* captureMemory();
