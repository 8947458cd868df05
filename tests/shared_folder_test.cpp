// What one run finds in its folder and what it leaves there for others, for every build of the
// program: a capture is never replaced by another instance's, temporary files of stopped runs go
// while those of running ones stay.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e_config.h"
#include "tests/e2e_fixture.h"
#include "tests/shared_folder.h"
#include "tests/test_support.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using test_support::readBytes;

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST_F(SharedFolder, TwoInstancesInOneFolderReplaceNothing) {
    constexpr std::uint64_t kSwipes = 300;
    const std::string script = "finger:32x32*" + std::to_string(kSwipes);
    auto other = std::async(std::launch::async, [&] { return run(script); });
    const Run mine = run(script);
    const Run theirs = other.get();
    EXPECT_EQ(mine.out, theirs.out);
    const std::size_t lines = countOf(mine.out + theirs.out, "Image resolution: 32 x 32\n");
    EXPECT_EQ(lines, 2 * kSwipes);
    // Both run the same script: every swipe is saved twice, once by each.
    std::map<std::vector<std::uint8_t>, std::uint64_t> byPixels;
    for (std::uint64_t i = 0; i < kSwipes; ++i) {
        byPixels.emplace(generated(i, 32, 32), i);
    }
    std::map<std::uint64_t, int> saved;
    std::size_t numbered = 0;
    const auto all = captures();
    for (const Capture& c : all) {
        const auto found = byPixels.find(test_support::bitmapGray(readBytes(c.path)));
        if (found == byPixels.end()) {
            ADD_FAILURE() << c.path.filename() << " is no whole capture";
        } else {
            ++saved[found->second];
        }
        numbered += c.number > 1 ? 1 : 0;
    }
    EXPECT_EQ(saved.size(), kSwipes);
    for (const auto& [swipeNumber, times] : saved) {
        EXPECT_EQ(times, 2) << "swipe " << swipeNumber;
    }
    EXPECT_EQ(all.size(), lines);
    // Each bitmap has its record, from one of the two processes.
    const RecordsAndBitmaps records = matchRecords(dir_->path());
    for (const std::string& fault : records.faults) {
        ADD_FAILURE() << fault;
    }
    EXPECT_EQ(records.withoutRecord, std::vector<std::string>{});
    std::vector<std::string> faults;
    std::set<std::uint64_t> processes;
    for (const auto& [stem, record] : recordsIn(dir_->path(), faults)) {
        processes.insert(record["run"]["process"].get<std::uint64_t>());
    }
    EXPECT_EQ(processes.size(), 2u);
    std::printf("two instances: %zu captures, %zu under a numbered name\n", lines, numbered);
}

TEST_F(SharedFolder, StaleTemporaryFilesGoAndOthersStay) {
    fs::create_directory(file("data"));
    fs::create_directory(file("records"));
    for (const std::string& name : test_support::kStaleTemporaryNames) {
        writeFile(dir_->path() / name, "BM partial");
    }
    for (const std::string& name : test_support::kNotOurTemporaryNames) {
        writeFile(dir_->path() / name, "mine");
    }
    const Run r = run(std::string("finger:8x8"));
    EXPECT_EQ(r.out, image(8, 8) + kCalling + kGone);
    for (const std::string& name : test_support::kStaleTemporaryNames) {
        EXPECT_FALSE(fs::exists(dir_->path() / name)) << name;
    }
    for (const std::string& name : test_support::kNotOurTemporaryNames) {
        EXPECT_EQ(readBytes(dir_->path() / name), (std::vector<std::uint8_t>{'m', 'i', 'n', 'e'}))
            << name;
    }
}

// The first instance is held at its first write to its bitmap, its temporary file open, while a
// second one starts in the same folder and cleans up.
TEST_F(SharedFolder, ATemporaryFileBeingWrittenSurvivesAnotherInstancesStart) {
    std::vector<fs::path> writing;
    bool survived = false;
    Run second;
    bool held = false;
    actWhenStopped(
        [&](pid_t pid) {
            writing = test_support::temporaryFilesIn(file("data"));
            whileRunning_ = nullptr;
            second = run(std::string("nosample"));
            survived = writing.size() == 1 && fs::exists(writing[0]);
            kill(pid, SIGCONT);
        },
        held);
    const Run first =
        run(std::string("finger:64x64"),
            {{"LD_PRELOAD", kOutputShim}, stopAt("out", 1), {"RIDGESCAN_TEST_STOP_HOLD_MS", "0"}});
    whileRunning_ = nullptr;
    ASSERT_TRUE(held) << "the first instance never reached its first write";
    ASSERT_EQ(writing.size(), 1u) << "the first instance had no temporary file at its first write";
    EXPECT_TRUE(survived) << "the second instance removed the first one's file";
    EXPECT_EQ(second.out,
              kCalling + "Swipe processed - Unit ID: 1\nCaptured 0 bytes.\n" + kCalling + kGone);
    EXPECT_EQ(first.out, image(64, 64) + kCalling + kGone) << first.err;
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(test_support::bitmapGray(readBytes(saved[0].path)), generated(0, 64, 64));
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(0, 64, 64));
    EXPECT_TRUE(test_support::temporaryFilesIn(dir_->path()).empty());
}

}  // namespace
