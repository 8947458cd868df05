// Power cuts at moments of a fast run chosen at random, on a real ext4 in a loop file: the file
// system is shut down without flushing its journal (as xfstests' "godown" does), the program is
// killed, and the file system is mounted again. Each cut is aimed at a moment of the program (a
// write or a sync of its files, where it holds still until the cut comes), not at a moment in
// time. Whatever the program announced as saved (the next prompt was
// out) must be there whole, and no file under a capture's name may be empty or partial.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tests/child_process.h"
#include "tests/e2e_config.h"
#include "tests/e2e_fixture.h"
#include "tests/test_support.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using test_support::readBytes;
using test_support::runCommand;
using test_support::ScratchDir;

constexpr std::uint16_t kWidth = 128;
constexpr std::uint16_t kHeight = 96;
// EXT4_IOC_SHUTDOWN with EXT4_GOING_FLAGS_NOLOGFLUSH: from then on every call on the mount fails
// and nothing the journal had not committed survives.
constexpr unsigned long kExt4Shutdown = 0x8004587D;
constexpr std::uint32_t kNoLogFlush = 2;

// A loop device over a file in a scratch folder, made into a fresh ext4 and mounted on demand.
class LoopDisk {
  public:
    LoopDisk() {
        if (geteuid() != 0) {
            why_ = "not root";
            return;
        }
        image_ = scratch_.path() / "disk.img";
        std::ofstream(image_).close();
        std::error_code error;
        fs::resize_file(image_, 256u << 20, error);
        if (error) {
            why_ = "cannot make the disk image: " + error.message();
            return;
        }
        const auto device = runCommand({"losetup", "--find", "--show", image_.string()});
        if (!device || device->empty()) {
            why_ = "no loop device (losetup --find failed; losetup is in Debian's mount package)";
            return;
        }
        device_ = device->substr(0, device->find('\n'));
    }
    ~LoopDisk() {
        if (!mounted_.empty()) {
            ::umount2(mounted_.c_str(), MNT_DETACH);  // after a failed check
        }
        if (!device_.empty()) {
            runCommand({"losetup", "--detach", device_});
        }
    }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    // Empty when the disk is ready, else what is missing.
    const std::string& why() const { return why_; }

    bool format() {
        if (!runCommand({"mkfs.ext4", "-qF", device_})) {
            why_ = "mkfs.ext4 failed or is missing (install e2fsprogs)";
            return false;
        }
        return true;
    }

    bool mountOn(const fs::path& where) {
        if (::mount(device_.c_str(), where.c_str(), "ext4", 0, nullptr) != 0) {
            why_ = "cannot mount ext4: " + std::string(std::strerror(errno));
            return false;
        }
        mounted_ = where;
        return true;
    }

    // Shuts the file system down as a power cut would leave it.
    bool cut() const {
        const int fd = ::open(mounted_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::uint32_t flags = kNoLogFlush;
        const bool done = fd >= 0 && ::ioctl(fd, kExt4Shutdown, &flags) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        return done;
    }

    // Unmounts, waiting for processes that still hold files there (Wine's server) to let go.
    bool unmount() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (::umount(mounted_.c_str()) != 0) {
            if (errno != EBUSY || std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        mounted_.clear();
        return true;
    }

  private:
    ScratchDir scratch_;
    fs::path image_;
    std::string device_;
    fs::path mounted_;
    std::string why_;
};

// What a cut left, against what the log says was announced.
struct AfterCut {
    std::vector<std::string> faults;  // empty or partial files, announced captures lost
    std::size_t announced = 0;        // captures 0 to announced - 1 announced as saved
    std::size_t lostAnnounced = 0;
    std::size_t onDisk = 0;  // whole bitmaps under capture names
    // rawData.bin is missing, or older than the last announced capture
    bool dumpBehind = false;
};

AfterCut inspect(const fs::path& dir, const std::string& log) {
    AfterCut after;
    auto fault = [&](const std::string& what) { after.faults.push_back(what); };
    // Capture i is announced as saved once the prompt after its "Image resolution" line is out
    // with nothing between them: a path there says a file of it was not saved (after the cut,
    // every file fails until the program is killed).
    std::size_t resolutions = 0;
    for (std::size_t at = log.find("Image resolution"); at != std::string::npos;
         at = log.find("Image resolution", at + 1)) {
        ++resolutions;
        const std::size_t lineEnd = log.find('\n', at);
        if (lineEnd != std::string::npos &&
            log.compare(lineEnd + 1, kCalling.size(), kCalling) == 0 &&
            after.announced + 1 == resolutions) {
            ++after.announced;
        }
    }
    std::map<std::vector<std::uint8_t>, std::size_t> bySwipe;
    for (std::size_t i = 0; i < resolutions; ++i) {
        bySwipe.emplace(generated(i, kWidth, kHeight), i);
    }
    auto swipeOf = [&](const std::vector<std::uint8_t>& gray) -> std::optional<std::size_t> {
        const auto found = bySwipe.find(gray);
        return found == bySwipe.end() ? std::nullopt : std::optional(found->second);
    };

    std::set<std::size_t> saved;
    for (const Capture& c : capturesIn(dir, true)) {
        const auto bytes = readBytes(c.path);
        std::optional<std::size_t> swipeNumber;
        try {
            swipeNumber = swipeOf(test_support::bitmapGray(bytes));
        } catch (const std::exception&) {
        }
        if (!swipeNumber) {
            fault(c.path.filename().string() + " is empty or partial (" +
                  std::to_string(bytes.size()) + " bytes)");
        } else {
            saved.insert(*swipeNumber);
        }
    }
    after.onDisk = saved.size();
    for (std::size_t i = 0; i < after.announced; ++i) {
        after.lostAnnounced += saved.count(i) == 0 ? 1 : 0;
    }

    // The dump: whole, and once anything was announced, the last announced capture's or a
    // later one's.
    std::optional<std::size_t> dumped;
    if (fs::exists(dir / "rawData.bin")) {
        dumped = swipeOf(readBytes(dir / "rawData.bin"));
        if (!dumped) {
            fault("rawData.bin is not a whole dump");
        }
    }
    if (after.announced > 0 && (!dumped || *dumped + 1 < after.announced)) {
        after.dumpBehind = true;
    }
    return after;
}

TEST_F(EndToEnd, PowerCutKeepsEveryAnnouncedCapture) {
    LoopDisk disk;
    if (!disk.why().empty()) {
        if (kRequireAllSuites) {
            FAIL() << "the power-cut test cannot run here: " << disk.why();
        }
        const std::string why = "needs root, a loop device and mkfs.ext4 (" + disk.why() + ")";
        test_support::reportSkipped((onWindows() ? "windows" : "linux") +
                                        std::string(".EndToEnd.PowerCutKeepsEveryAnnouncedCapture"),
                                    why);
        GTEST_SKIP() << why;
    }
    constexpr int kCuts = 20;
    std::mt19937 random(20261216);
    // Cuts from the first capture on to well into the run (each capture writes two files and
    // syncs each file and its folder).
    const std::pair<const char*, int> moments[] = {{"out", 100}, {"sync", 200}};
    const ScratchDir logs;
    std::size_t announced = 0;
    std::size_t lost = 0;
    std::size_t onDisk = 0;
    int dumpsBehind = 0;
    for (int cut = 0; cut < kCuts; ++cut) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        freshDirectory();
        ASSERT_TRUE(disk.format()) << disk.why();
        ASSERT_TRUE(disk.mountOn(dir_->path())) << disk.why();
        outFile_ = logs.path() / ("log-" + std::to_string(cut) + ".txt");
        const auto& [kind, most] =
            moments[std::uniform_int_distribution<std::size_t>(0, std::size(moments) - 1)(random)];
        const int count = std::uniform_int_distribution<int>(1, most)(random);
        SCOPED_TRACE(std::string("at ") + kind + ":" + std::to_string(count));
        bool done = false;
        actWhenStopped(
            [&](pid_t pid) {
                EXPECT_TRUE(disk.cut());
                kill(pid, SIGKILL);
            },
            done);
        run("finger:" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + "*" +
                std::to_string(capturesToReach(count)),
            {{"LD_PRELOAD", kOutputShim},
             stopAt(kind, count),
             {"RIDGESCAN_TEST_STOP_HOLD_MS", "end"}});
        ASSERT_TRUE(done) << neverCame(kind, count) << ": the program ended before the cut";
        ASSERT_TRUE(disk.unmount());
        ASSERT_TRUE(disk.mountOn(dir_->path())) << disk.why();
        const auto bytes = readBytes(outFile_);
        const std::string log =
            test_support::plainLineEnds(std::string(bytes.begin(), bytes.end()));
        const AfterCut after = inspect(dir_->path(), log);
        for (const std::string& fault : after.faults) {
            ADD_FAILURE() << fault;
        }
        // The Windows program asks for write-through moves, which Wine does not always keep:
        // there the last moves may not have reached the disk (counted, not failed).
        if (!onWindows() && after.lostAnnounced > 0) {
            ADD_FAILURE() << after.lostAnnounced << " of " << after.announced
                          << " announced captures are gone";
        }
        if (!onWindows() && after.dumpBehind) {
            ADD_FAILURE() << "rawData.bin is missing or older than the last of " << after.announced
                          << " announced captures";
        }
        announced += after.announced;
        lost += after.lostAnnounced;
        dumpsBehind += after.dumpBehind ? 1 : 0;
        onDisk += after.onDisk;
        ASSERT_TRUE(disk.unmount());
    }
    std::printf(
        "power cuts: %d; captures announced %zu, on the disk %zu, announced but gone %zu; "
        "cuts after which rawData.bin was missing or older than announced: %d\n",
        kCuts, announced, onDisk, lost, dumpsBehind);
    RecordProperty("announced", static_cast<int>(announced));
    RecordProperty("announced_lost", static_cast<int>(lost));
    EXPECT_GT(announced, 0u) << "no cut came after a capture: the test shows nothing";
}

}  // namespace
