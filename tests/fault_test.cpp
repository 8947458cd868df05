// Faults from outside the program, each run for real: what it printed, how it ended, and every
// file it left.
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "tests/e2e_fixture.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using test_support::readBytes;

const std::string kBitmapLine = R"(data/ridgeScan_\d+\.\d+\.\d+\.\d+\.\d+\.\d+\.\d+\.bmp\n)";

std::string escape(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.*+?()\[\]{}|^$\\])"), R"(\$&)");
}

class Faults : public EndToEnd {
  protected:
    // Lets an unprivileged child write into the scratch directory.
    void openScratchToEveryone() {
        fs::permissions(dir_->path(), fs::perms::all, fs::perm_options::add);
        unprivileged_ = true;
    }
};

TEST_F(Faults, DiskFillingUpCostsOnlyTheFilesThatDoNotFit) {
    // Every file may grow to 20000 bytes; writes past that fail as on a full disk.
    fileSizeLimit_ = 20000;
    const Run r = run(std::string("finger:50x50,finger:60x60,finger:100x100,finger:150x150,"
                                  "finger:40x40"),
                      {{"RIDGESCAN_SIM_DELAY_MS", "3"}});
    const std::regex expected(escape(image(50, 50) + image(60, 60) + image(100, 100)) +
                              kBitmapLine + escape(image(150, 150)) + kBitmapLine +
                              "rawData\\.bin\n" + escape(image(40, 40) + kCalling + kGone));
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
    EXPECT_EQ(r.child.exitCode, 0);

    const auto saved = captures();
    ASSERT_EQ(saved.size(), 5u);
    const std::uint16_t sizes[] = {50, 60, 100, 150, 40};
    for (std::size_t i = 0; i < saved.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        const auto bitmap = readBytes(saved[i].path);
        if (sizes[i] == 100 || sizes[i] == 150) {
            // Cut short where the disk was full; its path was printed.
            EXPECT_EQ(bitmap.size(), 20000u);
        } else {
            EXPECT_EQ(test_support::bitmapGray(bitmap), generated(i, sizes[i], sizes[i]));
        }
    }
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(4, 40, 40));
}

TEST_F(Faults, ReadOnlyDataDirectoryPrintsEachBitmapPathAndKeepsTheDump) {
    openScratchToEveryone();
    fs::create_directory(file("data"));
    fs::permissions(file("data"), fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    const Run r = run(std::string("finger:7x5,finger:3x3"), {{"RIDGESCAN_SIM_DELAY_MS", "3"}});
    const std::regex expected(escape(image(7, 5)) + kBitmapLine + escape(image(3, 3)) +
                              kBitmapLine + escape(kCalling + kGone));
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out << r.child.err;
    EXPECT_EQ(r.child.exitCode, 0);
    EXPECT_TRUE(fs::is_empty(file("data")));
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(1, 3, 3));
}

TEST_F(Faults, ReadOnlyDumpPrintsItsNameAndTheBitmapIsStillWritten) {
    openScratchToEveryone();
    {
        std::ofstream old(file("rawData.bin"), std::ios::binary);
        old << "previous";
    }
    fs::permissions(file("rawData.bin"),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Run r = run(std::string("finger:6x4"));
    EXPECT_EQ(r.out, image(6, 4) + "rawData.bin\n" + kCalling + kGone) << r.child.err;
    EXPECT_EQ(r.child.exitCode, 0);
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(test_support::bitmapGray(readBytes(saved[0].path)), generated(0, 6, 4));
    EXPECT_EQ(readBytes(file("rawData.bin")),
              (std::vector<std::uint8_t>{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
}

// Virtual memory (kB) of a running process.
long virtualKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) {
            return std::stol(line.substr(7));
        }
    }
    return -1;
}

TEST_F(Faults, CaptureTooLargeForMemoryEndsTheProcessAndDamagesNothingSaved) {
    if (kSanitizedBuild) {
        GTEST_SKIP() << "an address-space limit does not mix with the sanitizers' shadow memory";
    }
    // The program's own address space, watched while it waits for a finger.
    long baselineKb = 0;
    whileRunning_ = [&](pid_t pid) { baselineKb = std::max(baselineKb, virtualKb(pid)); };
    run(std::string("finger:1x1"), {{"RIDGESCAN_SIM_DELAY_MS", "300"}});
    whileRunning_ = nullptr;
    ASSERT_GT(baselineKb, 0);
    fs::remove_all(file("data"));
    fs::remove(file("rawData.bin"));

    // Room for the program, the 16 MiB sample and its 16 MiB copy, not for the bitmap record's
    // 64 MiB.
    addressSpaceLimit_ = (static_cast<unsigned long long>(baselineKb) + (56ull << 10)) << 10;
    const Run r = run(std::string("finger:64x64,finger:4096x4096,finger:8x8"),
                      {{"RIDGESCAN_SIM_DELAY_MS", "3"}});
    EXPECT_FALSE(r.child.exited);
    EXPECT_EQ(r.child.signal, SIGABRT);
    // Standard output is not flushed before the abort: what did arrive is the run's start.
    const std::string whole = image(64, 64) + image(4096, 4096);
    EXPECT_EQ(whole.substr(0, r.out.size()), r.out);
    EXPECT_NE(r.child.err.find("bad_alloc"), std::string::npos) << r.child.err;
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(test_support::bitmapGray(readBytes(saved[0].path)), generated(0, 64, 64));
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(0, 64, 64));
}

// Resident memory (kB) and open descriptors of a running process.
struct Usage {
    long rssKb = -1;
    long descriptors = -1;
};

Usage usageOf(pid_t pid) {
    Usage usage;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            usage.rssKb = std::stol(line.substr(6));
        }
    }
    std::error_code error;
    long count = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        ++count;
    }
    if (!error) {
        usage.descriptors = count;
    }
    return usage;
}

TEST_F(Faults, SoakOfTenThousandCyclesStaysFlat) {
    std::vector<Usage> samples;
    whileRunning_ = [&](pid_t pid) {
        const Usage usage = usageOf(pid);
        if (usage.rssKb > 0 && usage.descriptors > 0) {
            samples.push_back(usage);
        }
    };
    const Run r = run(std::string("finger:16x16*10000"));
    EXPECT_EQ(r.child.exitCode, 0);
    EXPECT_NE(r.child.err.find("books: 10001 sessions opened, 10001 closed; 10000 samples "
                               "handed out, 10000 freed"),
              std::string::npos)
        << r.child.err;
    std::size_t images = 0;
    for (std::size_t at = r.out.find("Image resolution: 16 x 16\n"); at != std::string::npos;
         at = r.out.find("Image resolution: 16 x 16\n", at + 1)) {
        ++images;
    }
    EXPECT_EQ(images, 10000u);
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(9999, 16, 16));

    ASSERT_GE(samples.size(), 50u) << "the run was too short to watch";
    // A capture's file can be open, and its buffers live, at any one look: compare the fewest
    // descriptors and the least memory seen in the last tenth of the run with the same in an
    // early window, once the first captures have settled. A leak raises the floor.
    auto floor = [&](std::size_t from, std::size_t to) {
        Usage least{samples[from].rssKb, samples[from].descriptors};
        for (std::size_t i = from; i < to; ++i) {
            least.rssKb = std::min(least.rssKb, samples[i].rssKb);
            least.descriptors = std::min(least.descriptors, samples[i].descriptors);
        }
        return least;
    };
    const std::size_t tenth = samples.size() / 10;
    const Usage start = floor(tenth, 2 * tenth);
    const Usage end = floor(samples.size() - tenth, samples.size());
    RecordProperty("rss_start_kb", std::to_string(start.rssKb));
    RecordProperty("rss_end_kb", std::to_string(end.rssKb));
    RecordProperty("fds_start", std::to_string(start.descriptors));
    RecordProperty("fds_end", std::to_string(end.descriptors));
    std::printf("soak: %zu looks; least rss %ld kB -> %ld kB; least descriptors %ld -> %ld\n",
                samples.size(), start.rssKb, end.rssKb, start.descriptors, end.descriptors);
    EXPECT_LE(end.descriptors, start.descriptors);
    if (!kSanitizedBuild) {  // ASan keeps freed memory in quarantine on purpose
        EXPECT_LE(end.rssKb, start.rssKb + 1024);
    }
}

}  // namespace
