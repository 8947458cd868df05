// What one run finds in its folder, for the Linux program alone: a clock that stands still
// (libfaketime cannot reach Wine's clock), the dump's permissions and owner (POSIX), and the
// libraries an ELF program loads.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/shared_folder.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using test_support::readBytes;

TEST_F(SharedFolder, AClockThatStandsStillReplacesNothing) {
    const std::string row = "faults.SharedFolder.AClockThatStandsStillReplacesNothing";
    if (*kFaketime == '\0') {
        test_support::reportSkipped(row, "libfaketime not found: install faketime");
        GTEST_SKIP() << "libfaketime not found: install faketime";
    }
    // libfaketime starts by asking for the local time, which allocates before the sanitizers'
    // allocator is ready: the program hangs. The plain build runs this case.
    if (kSanitizedBuild) {
        const char* why = "libfaketime deadlocks a sanitized program; the plain build runs it";
        test_support::reportSkipped(row, why);
        GTEST_SKIP() << why;
    }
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
    struct stat st {};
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

}  // namespace
