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
    std::size_t announcedWithoutRecord = 0;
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
    std::map<std::string, std::size_t> swipeOfStem;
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
            swipeOfStem[stemOf(c.path)] = *swipeNumber;
        }
    }
    after.onDisk = saved.size();
    // Records: each whole, of a bitmap that is there; a bitmap may lack its record only where it
    // was the one being saved, the last; an announced capture has both.
    const RecordsAndBitmaps records = matchRecords(dir, true);
    after.faults.insert(after.faults.end(), records.faults.begin(), records.faults.end());
    if (records.withoutRecord.size() > 1) {
        fault(std::to_string(records.withoutRecord.size()) + " bitmaps have no record");
    }
    for (const std::string& name : records.withoutRecord) {
        const auto swipe = swipeOfStem.find(fs::path(name).stem().string());
        if (swipe != swipeOfStem.end() && swipe->second < after.announced) {
            ++after.announcedWithoutRecord;
        }
    }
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

// Runs the script on a fresh ext4 in the scratch folder, cuts the power at `moment`, mounts it
// again and returns what the cut left, its faults reported as failures: on Linux every announced
// capture is on the disk with its record, and the dump too (under Wine, whose write-through
// moves do not always reach the disk, they are counted).
class PowerCuts : public EndToEnd {
  protected:
    AfterCut cutAt(LoopDisk& disk, const fs::path& log, const std::string& script,
                   const std::string& moment) {
        freshDirectory();
        EXPECT_TRUE(disk.format()) << disk.why();
        EXPECT_TRUE(disk.mountOn(dir_->path())) << disk.why();
        outFile_ = log;
        bool done = false;
        actWhenStopped(
            [&](pid_t pid) {
                EXPECT_TRUE(disk.cut());
                kill(pid, SIGKILL);
            },
            done);
        const auto colon = moment.find(':');
        run(script, {{"LD_PRELOAD", kOutputShim},
                     stopAt(moment.substr(0, colon), std::stoi(moment.substr(colon + 1))),
                     {"RIDGESCAN_TEST_STOP_HOLD_MS", "end"}});
        whileRunning_ = nullptr;
        EXPECT_TRUE(done) << neverCame(moment.substr(0, colon), std::stoi(moment.substr(colon + 1)))
                          << ": the program ended before the cut";
        EXPECT_TRUE(disk.unmount());
        EXPECT_TRUE(disk.mountOn(dir_->path())) << disk.why();
        const auto bytes = readBytes(outFile_);
        const AfterCut after =
            inspect(dir_->path(), test_support::plainLineEnds({bytes.begin(), bytes.end()}));
        for (const std::string& fault : after.faults) {
            ADD_FAILURE() << fault;
        }
        if (!onWindows() && after.lostAnnounced > 0) {
            ADD_FAILURE() << after.lostAnnounced << " of " << after.announced
                          << " announced captures are gone";
        }
        if (!onWindows() && after.announcedWithoutRecord > 0) {
            ADD_FAILURE() << after.announcedWithoutRecord << " of " << after.announced
                          << " announced captures have no record";
        }
        if (!onWindows() && after.dumpBehind) {
            ADD_FAILURE() << "rawData.bin is missing or older than the last of " << after.announced
                          << " announced captures";
        }
        EXPECT_TRUE(disk.unmount());
        return after;
    }

    // Skips the test where it cannot run, or fails it where every suite must.
    bool cannotCut(const LoopDisk& disk, const char* test) {
        if (disk.why().empty()) {
            return false;
        }
        const std::string why = "needs root, a loop device and mkfs.ext4 (" + disk.why() + ")";
        if (kRequireAllSuites) {
            ADD_FAILURE() << "the power-cut test cannot run here: " << disk.why();
            return true;
        }
        test_support::reportSkipped((onWindows() ? "windows" : "linux") + std::string(".") + test,
                                    why);
        return true;
    }
};

std::string fingers(unsigned count) {
    return "finger:" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + "*" +
           std::to_string(count);
}

// Cuts at moments chosen at random over a run's first captures.
TEST_F(PowerCuts, PowerCutKeepsEveryAnnouncedCapture) {
    LoopDisk disk;
    if (cannotCut(disk, "PowerCuts.PowerCutKeepsEveryAnnouncedCapture")) {
        GTEST_SKIP() << disk.why();
    }
    constexpr int kCuts = 20;
    std::mt19937 random(20261216);
    // Cuts from the first capture on to well into the run (each capture writes three files and
    // syncs each file and its folder).
    const std::pair<const char*, int> moments[] = {{"out", 100}, {"sync", 200}};
    const ScratchDir logs;
    std::size_t announced = 0;
    std::size_t lost = 0;
    std::size_t onDisk = 0;
    std::size_t withoutRecord = 0;
    int dumpsBehind = 0;
    for (int cut = 0; cut < kCuts; ++cut) {
        const auto& [kind, most] =
            moments[std::uniform_int_distribution<std::size_t>(0, std::size(moments) - 1)(random)];
        const int count = std::uniform_int_distribution<int>(1, most)(random);
        const std::string moment = std::string(kind) + ":" + std::to_string(count);
        SCOPED_TRACE("cut " + std::to_string(cut) + " at " + moment);
        const AfterCut after = cutAt(disk, logs.path() / ("log-" + std::to_string(cut) + ".txt"),
                                     fingers(capturesToReach(count)), moment);
        announced += after.announced;
        lost += after.lostAnnounced;
        withoutRecord += after.announcedWithoutRecord;
        dumpsBehind += after.dumpBehind ? 1 : 0;
        onDisk += after.onDisk;
    }
    std::printf(
        "power cuts: %d; captures announced %zu, on the disk %zu, announced but gone %zu, "
        "announced without a record %zu; cuts after which rawData.bin was missing or older than "
        "announced: %d\n",
        kCuts, announced, onDisk, lost, withoutRecord, dumpsBehind);
    RecordProperty("announced", static_cast<int>(announced));
    RecordProperty("announced_lost", static_cast<int>(lost));
    EXPECT_GT(announced, 0u) << "no cut came after a capture: the test shows nothing";
}

// A cut at each step of a capture's save, and at the first of the next one, once that capture
// was announced: never a record without its bitmap, at most that one bitmap without its record,
// and every announced capture whole with its record.
TEST_F(PowerCuts, ACutAtEachStepOfASaveLeavesAtMostItsBitmapWithoutARecord) {
    LoopDisk disk;
    if (cannotCut(disk, "PowerCuts.ACutAtEachStepOfASaveLeavesAtMostItsBitmapWithoutARecord")) {
        GTEST_SKIP() << disk.why();
    }
    const auto steps = stepsOfASave(fingers(4), 2, true);
    ASSERT_GE(steps.size(), 7u) << "the trace holds no second save";
    const ScratchDir logs;
    std::size_t announced = 0;
    for (const auto& [moment, what] : steps) {
        SCOPED_TRACE(moment + " (" + what + ")");
        announced += cutAt(disk, logs.path() / "log.txt", fingers(4), moment).announced;
    }
    EXPECT_GT(announced, 0u);
}

}  // namespace
