// What one run finds in its folder and what it leaves there for others: a capture is never
// replaced (two instances, a clock that stands still), temporary files of stopped runs go while
// those of running ones stay, a replaced dump keeps its access rights, and no library is loaded
// from the folder.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "tests/e2e_fixture.h"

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

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class SharedFolder : public EndToEnd {
  public:  // the rows of the table below
    // Which swipe of a `side` x `side` script each bitmap holds; a bitmap that is none of the
    // first `swipes` is a failure.
    std::map<std::uint64_t, int> swipesSaved(std::uint64_t swipes, std::uint16_t side) {
        std::map<std::vector<std::uint8_t>, std::uint64_t> byPixels;
        for (std::uint64_t i = 0; i < swipes; ++i) {
            byPixels.emplace(generated(i, side, side), i);
        }
        std::map<std::uint64_t, int> saved;
        for (const Capture& c : captures()) {
            const auto found = byPixels.find(test_support::bitmapGray(readBytes(c.path)));
            if (found == byPixels.end()) {
                ADD_FAILURE() << c.path.filename() << " is no whole capture";
            } else {
                ++saved[found->second];
            }
        }
        return saved;
    }

    void twoInstancesInOneFolder() {
        constexpr std::uint64_t kSwipes = 300;
        const std::string script = "finger:32x32*" + std::to_string(kSwipes);
        auto other = std::async(std::launch::async, [&] { return run(script); });
        const Run mine = run(script);
        const Run theirs = other.get();
        EXPECT_EQ(mine.out, theirs.out);
        const std::size_t lines = countOf(mine.out + theirs.out, "Image resolution: 32 x 32\n");
        EXPECT_EQ(lines, 2 * kSwipes);
        // Both run the same script: every swipe is saved twice, once by each.
        const auto saved = swipesSaved(kSwipes, 32);
        EXPECT_EQ(saved.size(), kSwipes);
        for (const auto& [swipeNumber, times] : saved) {
            EXPECT_EQ(times, 2) << "swipe " << swipeNumber;
        }
        std::size_t numbered = 0;
        for (const Capture& c : captures()) {
            numbered += c.number > 1 ? 1 : 0;
        }
        EXPECT_EQ(captures().size(), lines);
        std::printf("two instances: %zu captures, %zu under a numbered name\n", lines, numbered);
    }

    void clockThatStandsStill() {
        // Both runs at the same frozen moment: ten captures, one name, nine numbered ones.
        const std::vector<std::pair<std::string, std::string>> frozen = {
            {"LD_PRELOAD", kFaketime},
            {"FAKETIME", "2026-12-15 10:20:30"},
            {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}};
        for (int round = 0; round < 2; ++round) {
            const Run r = run(std::string("finger:16x12*5"), frozen);
            ASSERT_EQ(r.out, image(16, 12) + image(16, 12) + image(16, 12) + image(16, 12) +
                                 image(16, 12) + kCalling + kGone)
                << r.err;
        }
        const auto saved = captures();
        ASSERT_EQ(saved.size(), 10u);
        for (std::size_t i = 0; i < saved.size(); ++i) {
            const std::string expected =
                i == 0 ? "ridgeScan_2026.12.15.10.20.30.0.bmp"
                       : "ridgeScan_2026.12.15.10.20.30.0-" + std::to_string(i + 1) + ".bmp";
            EXPECT_EQ(saved[i].path.filename().string(), expected);
            EXPECT_EQ(test_support::bitmapGray(readBytes(saved[i].path)), generated(i % 5, 16, 12));
        }
    }

    void staleTemporariesGo() {
        fs::create_directory(file("data"));
        const char* stale[] = {
            "~rs0a1b.tmp",
            "data/~rs0123456789abcdef.tmp",
            // as earlier versions named them
            "rawData.bin.0123456789abcdef.tmp",
            "data/ridgeScan_2026.12.15.9.0.15.733.bmp.fedcba9876543210.tmp",
        };
        const char* kept[] = {
            "notes.0123456789abcdef.tmp",        // another program's temporary file
            "~rs0123456789abcdef.tmp",           // no dump's: its digits are a capture's
            "rawData.bin.0123456789ABCDEF.tmp",  // not digits this program writes
            "data/ridgeScan_2026.12.15.9.0.15.733.bmp.tmp",
            "data/notes.txt",
        };
        for (const char* name : stale) {
            writeFile(dir_->path() / name, "BM partial");
        }
        for (const char* name : kept) {
            writeFile(dir_->path() / name, "mine");
        }
        const Run r = run(std::string("finger:8x8"));
        EXPECT_EQ(r.out, image(8, 8) + kCalling + kGone);
        for (const char* name : stale) {
            EXPECT_FALSE(fs::exists(dir_->path() / name)) << name;
        }
        for (const char* name : kept) {
            EXPECT_EQ(readBytes(dir_->path() / name),
                      (std::vector<std::uint8_t>{'m', 'i', 'n', 'e'}))
                << name;
        }
    }

    void temporaryBeingWrittenSurvives() {
        // The first instance waits 3 s in each write to its files, so that the second one starts
        // while the first one's bitmap is being written.
        auto writer = std::async(std::launch::async, [&] {
            return run(std::string("finger:64x64"),
                       {{"LD_PRELOAD", kOutputShim}, {"RIDGESCAN_TEST_WRITE_DELAY_US", "3000000"}});
        });
        std::vector<fs::path> writing;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (writing.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            writing = test_support::temporaryFilesIn(file("data"));
        }
        ASSERT_EQ(writing.size(), 1u) << "the first instance never started its bitmap";
        const Run second = run(std::string("nosample"));
        EXPECT_EQ(second.out, kCalling + "Swipe processed - Unit ID: 1\nCaptured 0 bytes.\n" +
                                  kCalling + kGone);
        EXPECT_TRUE(fs::exists(writing[0])) << "the second instance removed the first one's file";
        const Run first = writer.get();
        EXPECT_EQ(first.out, image(64, 64) + kCalling + kGone) << first.err;
        const auto saved = captures();
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(test_support::bitmapGray(readBytes(saved[0].path)), generated(0, 64, 64));
        EXPECT_EQ(readBytes(file("rawData.bin")), generated(0, 64, 64));
    }

    void replacedDumpKeepsItsAccess() {
        writeFile(file("rawData.bin"), "private");
        fs::permissions(file("rawData.bin"), fs::perms::owner_read | fs::perms::owner_write);
        const bool root = geteuid() == 0;
        if (root) {
            ASSERT_EQ(chown(file("rawData.bin").c_str(), 65534, 65534), 0);
        }
        const Run r = run(std::string("finger:8x8"));
        EXPECT_EQ(r.out, image(8, 8) + kCalling + kGone);
        EXPECT_EQ(readBytes(file("rawData.bin")), generated(0, 8, 8));
        struct stat st {};
        ASSERT_EQ(stat(file("rawData.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        if (root) {
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, 65534u);
        }
    }

    void libraryInTheFolderIsNotLoaded() {
        // Under the names of libraries the program loads; it would leave a mark if it ran.
        for (const char* name : {"libgcc_s.so.1", "libstdc++.so.6", "libwinbio.so", "libc.so.6"}) {
            fs::copy_file(kPlantedLibrary, file(name));
        }
        const Run r = run(std::string("finger:8x8"));
        EXPECT_EQ(r.out, image(8, 8) + kCalling + kGone) << r.err;
        EXPECT_FALSE(fs::exists(file("planted-library-ran")));
    }
};

TEST_F(SharedFolder, NothingReplacedNothingStrayNothingExposed) {
    struct Case {
        const char* name;
        void (SharedFolder::*check)();
        const char* linuxOnly;  // why it does not apply to the Windows program, if it does not
    };
    const Case cases[] = {
        {"two instances in one folder", &SharedFolder::twoInstancesInOneFolder, nullptr},
        {"a clock that stands still", &SharedFolder::clockThatStandsStill,
         "the clock is frozen with libfaketime, which cannot reach Wine's clock"},
        {"stale temporary files go, others stay", &SharedFolder::staleTemporariesGo, nullptr},
        {"a temporary file being written survives another instance's start",
         &SharedFolder::temporaryBeingWrittenSurvives, nullptr},
        {"a replaced dump keeps its permissions and owner",
         &SharedFolder::replacedDumpKeepsItsAccess, "POSIX permissions"},
        {"no library is loaded from the capture folder",
         &SharedFolder::libraryInTheFolderIsNotLoaded, "an ELF program's library search"},
    };
    for (const Case& c : cases) {
        if (onWindows() && c.linuxOnly != nullptr) {
            std::printf("not for the Windows program: %s (%s)\n", c.name, c.linuxOnly);
            continue;
        }
        const std::string row = "faults.SharedFolder: " + std::string(c.name);
        if (c.check == &SharedFolder::clockThatStandsStill && *kFaketime == '\0') {
            test_support::reportSkipped(row, "libfaketime not found: install faketime");
            continue;
        }
        // libfaketime starts by asking for the local time, which allocates before the
        // sanitizers' allocator is ready: the program hangs. The plain build runs this row.
        if (c.check == &SharedFolder::clockThatStandsStill && kSanitizedBuild) {
            test_support::reportSkipped(
                row, "libfaketime deadlocks a sanitized program; the plain build runs it");
            continue;
        }
        SCOPED_TRACE(c.name);
        freshDirectory();
        (this->*c.check)();
    }
}

}  // namespace
