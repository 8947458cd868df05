// The file systems users capture onto, each made fresh in an image and mounted as root: a run of
// thirty captures, and two instances at a frozen clock in one folder, save every capture whole
// under its own name, print no path and leave nothing stray. FAT, exFAT and NTFS are reached
// through their FUSE implementations, as the kernels of these machines have no driver for them;
// a cloud drive through rclone and a Samba share through smbnetfs, as users mount them.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <string_view>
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

// How to make and mount one kind of file system on a folder.
struct Kind {
    const char* name;
    const char* package;                    // what holds its tools, for the skip line
    std::vector<std::string> needs;         // the programs it runs
    std::vector<std::string> make;          // run with the image's path appended; empty: no image
    std::vector<std::string> mount;         // IMAGE, DEVICE, DIR and SCRATCH are filled in
    bool loopDevice = false;                // the mount wants a block device over the image
    std::vector<std::string> unmount = {};  // as `mount`; empty: DIR is unmounted
};

const Kind kKinds[] = {
    {"ext4",
     "e2fsprogs",
     {"mkfs.ext4"},
     {"mkfs.ext4", "-qF"},
     {"mount", "-o", "loop", "IMAGE", "DIR"}},
    {"XFS",
     "xfsprogs",
     {"mkfs.xfs"},
     {"mkfs.xfs", "-q", "-f"},
     {"mount", "-o", "loop", "IMAGE", "DIR"}},
    {"Btrfs",
     "btrfs-progs",
     {"mkfs.btrfs"},
     {"mkfs.btrfs", "-q", "-f"},
     {"mount", "-o", "loop", "IMAGE", "DIR"}},
    {"tmpfs", "mount", {"mount"}, {}, {"mount", "-t", "tmpfs", "-o", "size=256m", "tmpfs", "DIR"}},
    {"overlayfs (as in a container)",
     "mount",
     {"mount"},
     {},
     {"mount", "-t", "overlay", "overlay", "-o",
      "lowerdir=SCRATCH/lower,upperdir=SCRATCH/upper,workdir=SCRATCH/work", "DIR"}},
    {"FAT32 through FUSE (fusefat)",
     "dosfstools fusefat",
     {"mkfs.vfat", "fusefat"},
     {"mkfs.vfat", "-F", "32"},
     {"fusefat", "-o", "rw+", "IMAGE", "DIR"}},
    {"exFAT through FUSE (exfat-fuse)",
     "exfatprogs exfat-fuse",
     {"mkfs.exfat", "mount.exfat-fuse"},
     {"mkfs.exfat"},
     {"mount.exfat-fuse", "DEVICE", "DIR"},
     true},
    {"NTFS through FUSE (ntfs-3g)",
     "ntfs-3g",
     {"mkntfs", "ntfs-3g"},
     {"mkntfs", "-q", "-F", "-f"},
     {"ntfs-3g", "IMAGE", "DIR"}},
    // A cloud drive as many Linux users mount one: rclone, here over a local folder. It has
    // neither RENAME_NOREPLACE nor hard links, and answers link() with EIO.
    {"a cloud drive through rclone",
     "rclone fuse3",
     {"rclone", "fusermount3"},
     {},
     {"rclone", "mount", "--config", "/dev/null", "--daemon", "SCRATCH/remote", "DIR"}},
    {"a cloud drive through rclone, with its write cache",
     "rclone fuse3",
     {"rclone", "fusermount3"},
     {},
     {"rclone", "mount", "--config", "/dev/null", "--vfs-cache-mode", "writes", "--cache-dir",
      "SCRATCH/cache", "--daemon", "SCRATCH/remote", "DIR"}},
    // A lab's file server as a Linux user may mount one: Samba, through libsmbclient's FUSE
    // client. No RENAME_NOREPLACE, no hard links, and no rename of a file that is still open.
    {"an SMB share through smbnetfs",
     "samba smbnetfs iproute2",
     {"smbd", "smbnetfs", "unshare", "ip"},
     {},
     {RIDGESCAN_SAMBA_SHARE, "start", "SCRATCH", "DIR"},
     false,
     {RIDGESCAN_SAMBA_SHARE, "stop", "SCRATCH", "DIR"}},
};

bool onPath(const std::string& program) {
    return runCommand({"sh", "-c", "command -v \"$0\"", program}).has_value();
}

// One file system, made in a sparse image and mounted on a folder for the object's life.
class Mounted {
  public:
    Mounted(const Kind& kind, const fs::path& on) : on_(on) {
        for (const std::string& program : kind.needs) {
            if (!onPath(program)) {
                why_ = program + " not found: install " + kind.package;
                return;
            }
        }
        const fs::path image = scratch_.path() / "image";
        if (!kind.make.empty()) {
            std::ofstream(image).close();
            fs::resize_file(image, std::uintmax_t{512} << 20);  // XFS wants 300 MB at least
            auto make = kind.make;
            make.push_back(image.string());
            if (!runCommand(make)) {
                why_ = "cannot make the file system: " + make[0] + " failed";
                return;
            }
        }
        for (const char* sub : {"lower", "upper", "work", "remote"}) {
            fs::create_directory(scratch_.path() / sub);
        }
        if (kind.loopDevice) {
            const auto device = runCommand({"losetup", "--find", "--show", image.string()});
            if (!device || device->empty()) {
                why_ = "no loop device (losetup --find failed)";
                return;
            }
            device_ = device->substr(0, device->find('\n'));
        }
        auto filledIn = [&](const std::vector<std::string>& command) {
            std::vector<std::string> filled;
            for (std::string word : command) {
                for (const auto& [from, to] :
                     {std::pair<std::string, std::string>{"IMAGE", image.string()},
                      {"DEVICE", device_},
                      {"DIR", on.string()},
                      {"SCRATCH", scratch_.path().string()}}) {
                    for (auto at = word.find(from); at != std::string::npos; at = word.find(from)) {
                        word.replace(at, from.size(), to);
                    }
                }
                filled.push_back(word);
            }
            return filled;
        };
        const std::vector<std::string> mount = filledIn(kind.mount);
        // Undone even where the mount went half way (a server started, its share not there).
        unmount_ = filledIn(kind.unmount);
        if (!runCommand(mount)) {
            why_ = "cannot mount: " + mount[0] + " failed";
            return;
        }
        mounted_ = true;
    }
    ~Mounted() {
        if (!unmount_.empty()) {
            runCommand(unmount_);
        } else if (mounted_) {
            // A FUSE daemon may still be letting go of the last file for a moment.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (::umount(on_.c_str()) != 0 && errno == EBUSY &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (!device_.empty()) {
            runCommand({"losetup", "--detach", device_});  // cleared once the daemon lets go
        }
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;

    // Empty when mounted, else what is missing.
    const std::string& why() const { return why_; }

  private:
    ScratchDir scratch_;
    fs::path on_;
    std::string device_;
    std::vector<std::string> unmount_;
    bool mounted_ = false;
    std::string why_;
};

// The names in `dir` other than those expected.
std::vector<std::string> strayIn(const fs::path& dir, const std::set<std::string>& expected) {
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (expected.count(name) == 0 && !name.starts_with(".Trash") && name != "lost+found" &&
            name != "System Volume Information") {
            stray.push_back(name);
        }
    }
    return stray;
}

class FileSystems : public EndToEnd {
  protected:
    void thirtyCaptures() {
        constexpr std::uint16_t kSide = 32;
        const Run r = run("finger:32x32*30");
        std::string expected;
        for (int i = 0; i < 30; ++i) {
            expected += image(kSide, kSide);
        }
        EXPECT_EQ(r.out, expected + kCalling + kGone) << r.err;
        const auto saved = captures();
        ASSERT_EQ(saved.size(), 30u);
        for (std::size_t i = 0; i < saved.size(); ++i) {
            EXPECT_EQ(test_support::bitmapGray(readBytes(saved[i].path)),
                      generated(i, kSide, kSide))
                << saved[i].path.filename();
        }
        EXPECT_EQ(readBytes(file("rawData.bin")), generated(29, kSide, kSide));
        expectEveryBitmapWithItsRecord();
        EXPECT_EQ(strayIn(dir_->path(), {"data", "rawData.bin", "records"}),
                  std::vector<std::string>{});
    }

    // ridgescan-export of the thirty captures, and again over its own files once the bitmaps
    // are newer (a replace of each, in two steps where the file system will not rename over a
    // file): each time every capture's PNG and raw file are its pixels, and nothing else is
    // left in the export.
    void exportTheCaptures() {
        const auto saved = captures();
        for (const char* pass : {"first", "over its own files"}) {
            SCOPED_TRACE(std::string("an export, ") + pass);
            const Run r = runArgv({kExport}, nullptr);
            EXPECT_EQ(r.child.exitCode, 0) << r.err;
            EXPECT_NE(r.out.find("30 exported (30 made, 0 up to date)"), std::string::npos)
                << r.out;
            for (std::size_t i = 0; i < saved.size(); ++i) {
                const std::string stem = saved[i].path.stem().string();
                EXPECT_EQ(readBytes(file("export/raw") / (stem + ".raw")), generated(i, 32, 32))
                    << stem;
                EXPECT_TRUE(fs::exists(file("export/png") / (stem + ".png"))) << stem;
            }
            for (const char* folder : {"export", "export/png", "export/raw"}) {
                std::size_t ours = 0;
                for (const auto& entry : fs::directory_iterator(file(folder))) {
                    const std::string name = entry.path().filename().string();
                    ours += name.starts_with("~rs") ? 0 : 1;
                    EXPECT_FALSE(name.starts_with("~rs")) << folder << "/" << name;
                }
                EXPECT_EQ(ours, std::string_view(folder) == "export" ? 3u : 30u) << folder;
            }
            const auto later = fs::file_time_type::clock::now() + std::chrono::seconds(5);
            std::error_code failure;
            for (const Capture& capture : saved) {
                fs::last_write_time(capture.path, later, failure);
            }
            // smbnetfs says it set them, and keeps the times they had.
            if (!failure && fs::last_write_time(saved[0].path) + std::chrono::seconds(2) < later) {
                failure = std::make_error_code(std::errc::operation_not_supported);
            }
            if (failure) {
                std::printf(
                    "the bitmaps' times cannot be set here (%s): no export over its own "
                    "files\n",
                    failure.message().c_str());
                break;
            }
        }
        fs::remove_all(file("export"));
    }

    // Every bitmap has its record, every record its bitmap; and after the next start, nothing
    // is in the folder but the program's files.
    void expectEveryBitmapWithItsRecord() {
        const RecordsAndBitmaps records = matchRecords(dir_->path());
        for (const std::string& fault : records.faults) {
            ADD_FAILURE() << fault;
        }
        EXPECT_EQ(records.withoutRecord, std::vector<std::string>{});
        const Run next = run("open-fail:0x80098003");
        EXPECT_EQ(next.out, "WinBioOpenSession failed. hr = 0x80098003\n");
        for (const char* folder : {"data", "records"}) {
            for (const auto& entry : fs::directory_iterator(file(folder))) {
                const std::string name = entry.path().filename().string();
                EXPECT_TRUE(name.ends_with(".bmp") || name.ends_with(".json"))
                    << folder << "/" << name << " is left after the next start";
            }
        }
    }

    void twoInstancesAtAFrozenClock() {
        // Every capture of both at one moment: one name, and 29 numbered ones taken in a race,
        // by two computers of their own names, as two stations saving onto one share.
        constexpr int kEach = 15;
        const std::vector<std::pair<std::string, std::string>> frozen = {
            {"LD_PRELOAD", kFaketime},
            {"FAKETIME", "2026-12-15 10:20:30"},
            {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}};
        const std::string script = "finger:16x12*" + std::to_string(kEach);
        const auto on = [&](const char* computer) {
            return runArgv({"/usr/bin/unshare", "--uts", "/bin/sh", "-c",
                            "hostname \"$0\" && exec \"$@\"", computer, kProgram},
                           &script, frozen);
        };
        auto other = std::async(std::launch::async, [&] { return on("LAB-PC-3"); });
        const Run mine = on("LAB-PC-4");
        const Run theirs = other.get();
        std::string expected;
        for (int i = 0; i < kEach; ++i) {
            expected += image(16, 12);
        }
        expected += kCalling + kGone;
        EXPECT_EQ(mine.out, expected) << mine.err;
        EXPECT_EQ(theirs.out, expected) << theirs.err;
        const auto saved = captures();
        ASSERT_EQ(saved.size(), 2u * kEach);
        std::map<std::vector<std::uint8_t>, int> times;
        for (std::size_t i = 0; i < saved.size(); ++i) {
            const std::string name =
                i == 0 ? "ridgeScan_2026.12.15.10.20.30.0.bmp"
                       : "ridgeScan_2026.12.15.10.20.30.0-" + std::to_string(i + 1) + ".bmp";
            EXPECT_EQ(saved[i].path.filename().string(), name);
            ++times[test_support::bitmapGray(readBytes(saved[i].path))];
        }
        for (int i = 0; i < kEach; ++i) {
            EXPECT_EQ(times[generated(static_cast<std::uint64_t>(i), 16, 12)], 2) << "swipe " << i;
        }
        // Each record says which of the two took it.
        std::vector<std::string> faults;
        std::map<std::string, int> byComputer;
        for (const auto& [stem, record] : recordsIn(dir_->path(), faults)) {
            ++byComputer[record["run"].value("computer", "")];
        }
        EXPECT_EQ(byComputer,
                  (std::map<std::string, int>{{"LAB-PC-3", kEach}, {"LAB-PC-4", kEach}}));
        expectEveryBitmapWithItsRecord();
        EXPECT_EQ(strayIn(dir_->path(), {"data", "rawData.bin", "records"}),
                  std::vector<std::string>{});
    }
};

TEST_F(FileSystems, EveryCaptureWholeUnderItsOwnNameOnEachFileSystem) {
    if (geteuid() != 0) {
        if (kRequireAllSuites) {
            FAIL() << "the file-system table needs root to mount";
        }
        const char* why = "needs root to make and mount file systems";
        test_support::reportSkipped(
            "faults.FileSystems.EveryCaptureWholeUnderItsOwnNameOnEachFileSystem", why);
        GTEST_SKIP() << why;
    }
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        freshDirectory();
        const Mounted mounted(kind, dir_->path());
        if (!mounted.why().empty()) {
            if (kRequireAllSuites) {
                ADD_FAILURE() << "cannot run here: " << mounted.why();
            } else {
                test_support::reportSkipped(std::string("faults.FileSystems: ") + kind.name,
                                            mounted.why());
            }
            continue;
        }
        thirtyCaptures();
        exportTheCaptures();
        if (std::string_view(kind.name).starts_with("FAT32")) {
            // fusefat of Debian 13 will not rename over a file, and the dump is replaced in two
            // steps there (Debian 12's renames over it, in one): a kill at each step.
            std::vector<std::string> steps;
            for (const std::string& fault : killAtEachStepOfTheDumpsReplace({}, steps)) {
                ADD_FAILURE() << fault;
            }
            std::string killed;
            for (const std::string& step : steps) {
                killed += "\n  " + step;
            }
            std::printf("%s: killed at each step of a replace of the dump:%s\n", kind.name,
                        killed.c_str());
            emptyDirectory();
        }
        if (*kFaketime == '\0' || kSanitizedBuild) {
            test_support::reportSkipped(
                std::string("faults.FileSystems: two instances at a frozen clock on ") + kind.name,
                *kFaketime == '\0' ? "libfaketime not found: install faketime"
                                   : "libfaketime deadlocks a sanitized program; the plain build "
                                     "runs it");
            continue;
        }
        for (const auto& entry : fs::directory_iterator(dir_->path())) {
            fs::remove_all(entry.path());
        }
        twoInstancesAtAFrozenClock();
        std::printf("%s: ran 30 captures, then 2 x 15 at one moment\n", kind.name);
    }
}

}  // namespace
