// Faults from outside the program, each run for real: what it printed, how it ended, and every
// file it left.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/e2e_config.h"
#include "tests/e2e_fixture.h"
#include "tests/test_support.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using test_support::readBytes;
using test_support::regexEscape;
using test_support::ScratchDir;

const std::string kBitmapLine = R"(data/ridgeScan_\d+\.\d+\.\d+\.\d+\.\d+\.\d+\.\d+\.bmp\n)";

class Faults : public EndToEnd {
  protected:
    // Lets an unprivileged child write into the scratch directory.
    void openScratchToEveryone() {
        fs::permissions(dir_->path(), fs::perms::all, fs::perm_options::add);
        unprivileged_ = true;
    }
};

// A small tmpfs over the scratch directory for the object's life, where this process may mount
// one.
class SmallDisk {
  public:
    SmallDisk(const fs::path& where, const char* size) : where_(where) {
        const std::string options = std::string("size=") + size + ",mode=0777";
        mounted_ = mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
        error_ = errno;
    }
    ~SmallDisk() {
        if (mounted_) {
            umount2(where_.c_str(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    std::string why() const { return std::strerror(error_); }

  private:
    fs::path where_;
    bool mounted_ = false;
    int error_ = 0;
};

// A full disk costs only the files that do not fit, whole: nothing partial is left, a dump that
// did not fit leaves the one before it, and the loop goes on. Full two ways: a file size limit
// of 20000 bytes, and a 160 kB tmpfs (40 pages), where the fifth capture fits in what the
// fourth's failed files gave back.
TEST_F(Faults, FullDiskLeavesNothingPartialAndTheLoopGoesOn) {
    struct Swipe {
        std::uint16_t side;
        bool bitmapFails;
        bool dumpFails;
    };
    struct Case {
        const char* name;
        const char* tmpfsSize;  // else a file size limit
        std::vector<Swipe> swipes;
    };
    const Case cases[] = {
        {"a file size limit",
         nullptr,
         {{50, false, false},
          {60, false, false},
          {100, true, false},
          {150, true, true},
          {40, false, false}}},
        {"a small tmpfs",
         "160k",
         {{50, false, false},
          {60, false, false},
          {150, false, false},
          {250, true, true},
          {40, false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshDirectory();
        fileSizeLimit_.reset();
        std::optional<SmallDisk> disk;
        if (c.tmpfsSize != nullptr) {
            disk.emplace(dir_->path(), c.tmpfsSize);
            if (!disk->mounted()) {
                test_support::reportSkipped(
                    std::string("faults.Faults.FullDiskLeavesNothingPartialAndTheLoopGoesOn: ") +
                        c.name,
                    "cannot mount a tmpfs here (" + disk->why() + "): needs root");
                continue;
            }
        } else {
            fileSizeLimit_ = 20000;
        }
        std::string script;
        std::string expected;
        std::vector<std::pair<std::uint64_t, std::uint16_t>> kept;
        std::optional<std::pair<std::uint64_t, std::uint16_t>> dump;
        for (std::uint64_t i = 0; i < c.swipes.size(); ++i) {
            const Swipe& s = c.swipes[i];
            script += (i > 0 ? ",finger:" : "finger:") + std::to_string(s.side) + "x" +
                      std::to_string(s.side);
            expected += regexEscape(image(s.side, s.side)) + (s.bitmapFails ? kBitmapLine : "") +
                        (s.dumpFails ? "rawData\\.bin\n" : "");
            if (!s.bitmapFails) {
                kept.emplace_back(i, s.side);
            }
            if (!s.dumpFails) {
                dump.emplace(i, s.side);
            }
        }
        expected += regexEscape(kCalling + kGone);
        const Run r = run(script, {{"RIDGESCAN_SIM_DELAY_MS", "3"}});
        EXPECT_TRUE(test_support::regexMatch(r.out, expected)) << r.out;
        EXPECT_EQ(r.child.exitCode, 0);
        const auto saved = captures();
        ASSERT_EQ(saved.size(), kept.size());
        for (std::size_t i = 0; i < saved.size(); ++i) {
            const auto [swipe, side] = kept[i];
            EXPECT_EQ(test_support::bitmapGray(readBytes(saved[i].path)),
                      generated(swipe, side, side));
        }
        ASSERT_TRUE(dump.has_value());
        EXPECT_EQ(readBytes(file("rawData.bin")),
                  generated(dump->first, dump->second, dump->second));
        EXPECT_TRUE(test_support::temporaryFilesIn(dir_->path()).empty());
    }
}

// Places the program cannot write, or that are not what they seem. Run as an unprivileged user, so
// that permissions hold.
TEST_F(Faults, PlacesThatCannotBeWrittenOrAreLinks) {
    ScratchDir elsewhere;  // outside the run's directory
    fs::permissions(elsewhere.path(), fs::perms::all, fs::perm_options::add);
    const fs::path target = elsewhere.path() / "target";
    const fs::path folder = elsewhere.path() / "folder";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::all, fs::perm_options::add);
    const fs::perms readOnly =
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms readOnlyDir =
        readOnly | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    auto writeFile = [](const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    };
    auto bytesOf = [](const std::string& text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> setUp;
        std::string out;                 // standard output, as a regular expression
        std::size_t bitmaps;             // captures saved, the last ones of the script
        std::vector<std::uint8_t> dump;  // rawData.bin afterwards
    };
    const Case cases[] = {
        {"data is a read-only directory",
         [&](const fs::path& dir) {
             fs::create_directory(dir / "data");
             fs::permissions(dir / "data", readOnlyDir);
         },
         regexEscape(image(7, 5)) + kBitmapLine + regexEscape(image(3, 3)) + kBitmapLine +
             regexEscape(kCalling + kGone),
         0, generated(1, 3, 3)},
        {"rawData.bin is read-only",
         [&](const fs::path& dir) {
             writeFile(dir / "rawData.bin", "previous");
             fs::permissions(dir / "rawData.bin", readOnly);
         },
         regexEscape(image(7, 5)) + "rawData\\.bin\n" + regexEscape(image(3, 3)) +
             "rawData\\.bin\n" + regexEscape(kCalling + kGone),
         2, bytesOf("previous")},
        // Replaced, never followed: the file it points to is left alone.
        {"rawData.bin is a link to a file elsewhere",
         [&](const fs::path& dir) {
             writeFile(target, "keep");
             fs::permissions(target, fs::perms::all, fs::perm_options::add);
             fs::create_symlink(target, dir / "rawData.bin");
         },
         regexEscape(image(7, 5) + image(3, 3) + kCalling + kGone), 2, generated(1, 3, 3)},
        // Followed, as a user may mean it.
        {"data is a link to a folder elsewhere",
         [&](const fs::path& dir) { fs::create_directory_symlink(folder, dir / "data"); },
         regexEscape(image(7, 5) + image(3, 3) + kCalling + kGone), 2, generated(1, 3, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshDirectory();
        openScratchToEveryone();
        c.setUp(dir_->path());
        const Run r = run(std::string("finger:7x5,finger:3x3"), {{"RIDGESCAN_SIM_DELAY_MS", "3"}});
        EXPECT_TRUE(test_support::regexMatch(r.out, c.out)) << r.out << r.child.err;
        EXPECT_EQ(r.child.exitCode, 0);
        const auto saved = captures();
        ASSERT_EQ(saved.size(), c.bitmaps);
        if (c.bitmaps == 2) {
            EXPECT_EQ(test_support::bitmapGray(readBytes(saved[0].path)), generated(0, 7, 5));
            EXPECT_EQ(test_support::bitmapGray(readBytes(saved[1].path)), generated(1, 3, 3));
        }
        EXPECT_FALSE(fs::is_symlink(file("rawData.bin")));
        EXPECT_EQ(readBytes(file("rawData.bin")), c.dump);
        EXPECT_TRUE(test_support::temporaryFilesIn(dir_->path()).empty());
        EXPECT_TRUE(test_support::temporaryFilesIn(elsewhere.path()).empty());
    }
    EXPECT_EQ(readBytes(target), bytesOf("keep"));
    // The bitmaps of the run whose data was a link.
    std::size_t linked = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        linked += test_support::regexMatch(entry.path().filename().string(), kNamePattern) ? 1 : 0;
    }
    EXPECT_EQ(linked, 2u);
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
        const char* why =
            "an address-space limit does not mix with the sanitizers' shadow "
            "memory; the plain build runs it";
        test_support::reportSkipped(
            "faults.Faults.CaptureTooLargeForMemoryEndsTheProcessAndDamagesNothingSaved", why);
        GTEST_SKIP() << why;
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
    // Every line printed before the save that ran out of memory is out.
    EXPECT_EQ(r.out, image(64, 64) + image(4096, 4096));
    EXPECT_NE(r.child.err.find("bad_alloc"), std::string::npos) << r.child.err;
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(test_support::bitmapGray(readBytes(saved[0].path)), generated(0, 64, 64));
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(0, 64, 64));
    EXPECT_TRUE(test_support::temporaryFilesIn(dir_->path()).empty());
}

// A bitmap of 4 GiB or more cannot be described by the format's 32-bit sizes: the capture's path
// is printed, nothing of its bitmap is left, its dump is saved and the run goes on. The sensor's
// widest row, one row more than fits.
TEST_F(Faults, CaptureTooLargeForTheBitmapFormatIsReportedAndTheRunGoesOn) {
    const Run r = run(std::string("finger:8x8,blank:65535x21846,finger:4x4"));
    const std::string expected(regexEscape(image(8, 8) + image(65535, 21846)) + kBitmapLine +
                               regexEscape(image(4, 4) + kCalling + kGone));
    EXPECT_TRUE(test_support::regexMatch(r.out, expected)) << r.out << r.err;
    EXPECT_EQ(r.child.exitCode, 0);
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(test_support::bitmapGray(readBytes(saved[0].path)), generated(0, 8, 8));
    EXPECT_EQ(test_support::bitmapGray(readBytes(saved[1].path)), generated(1, 4, 4));
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(1, 4, 4));
    EXPECT_TRUE(test_support::temporaryFilesIn(dir_->path()).empty());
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
    // On a tmpfs, so that the syncs of 20,000 files cost nothing: this test watches memory and
    // descriptors, not the disk. 10,000 bitmaps take a page each. Without root, the system's
    // shared-memory tmpfs where there is one; else the disk, with fewer cycles.
    std::size_t cycles = 10000;
    const SmallDisk disk(dir_->path(), "128m");
    std::string where = "a tmpfs mounted for it";
    if (!disk.mounted()) {
        struct statfs shm = {};
        if (statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC &&
            access("/dev/shm", W_OK | X_OK) == 0) {
            dir_.emplace("/dev/shm");
            where = "/dev/shm, a tmpfs (cannot mount one: " + disk.why() + ")";
        } else {
            cycles = 2000;
            where = "the disk, 2,000 cycles (cannot mount a tmpfs: " + disk.why() +
                    "; no tmpfs at /dev/shm)";
        }
    }
    std::printf("soak of %zu cycles on %s\n", cycles, where.c_str());
    std::vector<Usage> samples;
    whileRunning_ = [&](pid_t pid) {
        const Usage usage = usageOf(pid);
        if (usage.rssKb > 0 && usage.descriptors > 0) {
            samples.push_back(usage);
        }
    };
    const Run r = run("finger:16x16*" + std::to_string(cycles));
    EXPECT_EQ(r.child.exitCode, 0);
    const std::string books = "books: " + std::to_string(cycles + 1) + " sessions opened, " +
                              std::to_string(cycles + 1) + " closed; " + std::to_string(cycles) +
                              " samples handed out, " + std::to_string(cycles) +
                              " freed; 1 unit lists handed out, 1 freed\n";
    EXPECT_NE(r.child.err.find(books), std::string::npos) << r.child.err;
    std::size_t images = 0;
    for (std::size_t at = r.out.find("Image resolution: 16 x 16\n"); at != std::string::npos;
         at = r.out.find("Image resolution: 16 x 16\n", at + 1)) {
        ++images;
    }
    EXPECT_EQ(images, cycles);
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(cycles - 1, 16, 16));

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
