#include <gtest/gtest.h>

#include <cstddef>
#include <memory_resource>
#include <vector>

#include "app/capture_memory.h"

namespace {

// An upstream that counts what it hands out and takes back.
class CountingMemory : public std::pmr::memory_resource {
  public:
    int allocations = 0;
    int deallocations = 0;
    std::size_t live = 0;

  private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        ++allocations;
        live += bytes;
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
        ++deallocations;
        live -= bytes;
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }
};

TEST(ReusingMemory, CapturesOfOneSizeReuseTheSameBlocks) {
    CountingMemory upstream;
    {
        ReusingMemory memory(&upstream);
        void* first[3] = {};
        for (int capture = 0; capture < 50; ++capture) {
            // A capture's three buffers, taken and given back in the program's order.
            void* copy = memory.allocate(1000, 1);
            void* record = memory.allocate(4000, 1);
            void* block = memory.allocate(3001, 1);
            if (capture == 0) {
                first[0] = copy;
                first[1] = record;
                first[2] = block;
            } else {
                EXPECT_EQ(copy, first[0]);
                EXPECT_EQ(record, first[1]);
                EXPECT_EQ(block, first[2]);
            }
            memory.deallocate(block, 3001, 1);
            memory.deallocate(record, 4000, 1);
            memory.deallocate(copy, 1000, 1);
        }
        EXPECT_EQ(upstream.allocations, 3);
        EXPECT_EQ(upstream.deallocations, 0);
        EXPECT_EQ(memory.keptBlocks(), 3u);
    }
    EXPECT_EQ(upstream.deallocations, 3);  // given back when the resource goes
    EXPECT_EQ(upstream.live, 0u);
}

TEST(ReusingMemory, OtherSizesAndAlignmentsGetTheirOwnBlocksAndTheKeptOnesStayFew) {
    CountingMemory upstream;
    {
        ReusingMemory memory(&upstream);
        void* small = memory.allocate(64, 8);
        memory.deallocate(small, 64, 8);
        void* larger = memory.allocate(128, 8);  // no kept block of this size
        EXPECT_NE(larger, small);
        void* aligned = memory.allocate(64, 64);  // same size, stricter alignment
        EXPECT_NE(aligned, small);
        memory.deallocate(aligned, 64, 64);
        memory.deallocate(larger, 128, 8);
        EXPECT_EQ(upstream.allocations, 3);

        // Captures of ever new sizes: memory held between them stays bounded.
        for (std::size_t size = 1000; size < 1100; ++size) {
            memory.deallocate(memory.allocate(size, 1), size, 1);
        }
        EXPECT_LE(memory.keptBlocks(), 6u);
        EXPECT_EQ(upstream.allocations - upstream.deallocations,
                  static_cast<int>(memory.keptBlocks()));
    }
    EXPECT_EQ(upstream.allocations, upstream.deallocations);
    EXPECT_EQ(upstream.live, 0u);
}

// One capture far larger than the run's others (a huge image, refused by the bitmap but copied
// all the same): its block is given back once the usual captures go on, not kept for the run.
TEST(ReusingMemory, AFarLargerBlockIsNotKeptOnceTheUsualCapturesGoOn) {
    CountingMemory upstream;
    ReusingMemory memory(&upstream);
    auto capture = [&](std::size_t pixels) {
        void* copy = memory.allocate(pixels, 1);
        void* record = memory.allocate(3 * pixels + 54, 1);
        memory.deallocate(record, 3 * pixels + 54, 1);
        memory.deallocate(copy, pixels, 1);
    };
    constexpr std::size_t kUsual = 64;
    constexpr std::size_t kHuge = 1u << 26;
    capture(kUsual);
    capture(kHuge);
    for (int i = 0; i < 3; ++i) {
        capture(kUsual);
    }
    EXPECT_LT(upstream.live, kHuge) << "the huge capture's blocks are still kept";
    EXPECT_EQ(upstream.live, kUsual + 3 * kUsual + 54);
    // A run of huge captures keeps its blocks as any run does.
    const int before = upstream.allocations;
    for (int i = 0; i < 4; ++i) {
        capture(kHuge);
    }
    EXPECT_EQ(upstream.allocations - before, 2);
}

}  // namespace
