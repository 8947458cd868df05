// What one run finds in its folder, for the Linux program alone: the dump's permissions and owner
// (POSIX), the libraries an ELF program loads, and another program's lock on the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e_config.h"
#include "tests/e2e_fixture.h"
#include "tests/shared_folder.h"
#include "tests/test_support.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using test_support::readBytes;

TEST_F(SharedFolder, AReplacedDumpKeepsItsPermissionsAndOwner) {
    writeFile(file("rawData.bin"), "private");
    fs::permissions(file("rawData.bin"), fs::perms::owner_read | fs::perms::owner_write);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(file("rawData.bin").c_str(), 65534, 65534), 0);
    }
    const Run r = run(std::string("finger:8x8"));
    EXPECT_EQ(r.out, image(8, 8) + kCalling + kGone);
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(0, 8, 8));
    struct stat st = {};
    ASSERT_EQ(stat(file("rawData.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

TEST_F(SharedFolder, NoLibraryIsLoadedFromTheCaptureFolder) {
    // Under the names of libraries the program loads; it would leave a mark if it ran.
    for (const char* name : {"libgcc_s.so.1", "libstdc++.so.6", "libwinbio.so", "libc.so.6"}) {
        fs::copy_file(kPlantedLibrary, file(name));
    }
    const Run r = run(std::string("finger:8x8"));
    EXPECT_EQ(r.out, image(8, 8) + kCalling + kGone) << r.err;
    EXPECT_FALSE(fs::exists(file("planted-library-ran")));
}

// Scripts keep two jobs apart with a lock on their folder (`flock . ridgescan`): the program runs
// with that lock held by its parent for the whole run, and saves every capture and every dump all
// the same, none reported, none waited for (a wait would give up and report the dump), and its
// start settles a dump a stopped run left aside and removes a stale temporary file: its own hold
// is a file of its own, not the folder's lock. Also where a rename will not replace a file
// (fusefat of Debian 13, acted by the output shim), so that every replace takes that hold.
TEST_F(SharedFolder, AnotherProgramsLockOnTheFolderHoldsNoSaveBack) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
    };
    const Case cases[] = {
        {"renames replace", {}},
        {"renames will not replace a file",
         {{"LD_PRELOAD", kOutputShim}, {"RIDGESCAN_TEST_RENAME_OVER", "EEXIST"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshDirectory();
        writeFile(file(kAsideDump.c_str()), "older dump");
        writeFile(file("~rs01ef.tmp"), "partial");
        const std::string script = "finger:8x8*3";
        const Run r = runArgv({"/usr/bin/flock", ".", kProgram}, &script, c.env);
        EXPECT_EQ(r.out, image(8, 8) + image(8, 8) + image(8, 8) + kCalling + kGone) << r.err;
        EXPECT_EQ(r.err.find("rawData.bin"), std::string::npos) << r.err;
        const auto saved = captures();
        ASSERT_EQ(saved.size(), 3u);
        for (std::size_t i = 0; i < saved.size(); ++i) {
            EXPECT_EQ(test_support::bitmapGray(readBytes(saved[i].path)), generated(i, 8, 8));
        }
        EXPECT_EQ(readBytes(file("rawData.bin")), generated(2, 8, 8));
        EXPECT_EQ(test_support::namesIn(dir_->path()),
                  (std::vector<std::string>{"data", "rawData.bin", "records"}));
    }
}

// Two instances in one folder where a rename will not replace a file: each replaces the dump in
// two steps, and a plain rename of the other's never lands in the gap between them, which would
// take the name and make the replace that left it report its dump as not saved. No dump is
// reported, and the folder holds a whole dump, the captures, and nothing else.
TEST_F(SharedFolder, TwoInstancesWhereARenameWillNotReplaceAFileReportNoDumpAsFailed) {
    constexpr unsigned kSwipes = 200;
    const std::string script = "finger:16x16*" + std::to_string(kSwipes);
    const std::vector<std::pair<std::string, std::string>> refusing = {
        {"LD_PRELOAD", kOutputShim}, {"RIDGESCAN_TEST_RENAME_OVER", "EEXIST"}};
    auto other = std::async(std::launch::async, [&] { return run(script, refusing); });
    const Run mine = run(script, refusing);
    const Run theirs = other.get();
    std::string expected;
    for (unsigned i = 0; i < kSwipes; ++i) {
        expected += image(16, 16);
    }
    expected += kCalling + kGone;
    EXPECT_EQ(mine.out, expected);
    EXPECT_EQ(theirs.out, expected);
    for (const Run* run : {&mine, &theirs}) {
        EXPECT_EQ(run->err.find("rawData.bin"), std::string::npos) << run->err;
    }
    EXPECT_EQ(captures().size(), 2u * kSwipes);
    const auto dump = readBytes(file("rawData.bin"));
    bool whole = false;
    for (unsigned i = 0; i < kSwipes && !whole; ++i) {
        whole = dump == generated(i, 16, 16);
    }
    EXPECT_TRUE(whole) << "rawData.bin is not a whole dump";
    EXPECT_EQ(test_support::namesIn(dir_->path()),
              (std::vector<std::string>{"data", "rawData.bin", "records"}));
}

}  // namespace
