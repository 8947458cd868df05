// What one run finds in its folder, for the Linux program alone: the dump's permissions and owner
// (POSIX), the libraries an ELF program loads, and another program's lock on the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>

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
// the same, none reported, none waited for.
TEST_F(SharedFolder, AnotherProgramsLockOnTheFolderHoldsNoSaveBack) {
    const std::string script = "finger:8x8*3";
    const Run r = runArgv({"/usr/bin/flock", ".", kProgram}, &script);
    EXPECT_EQ(r.out, image(8, 8) + image(8, 8) + image(8, 8) + kCalling + kGone) << r.err;
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 3u);
    for (std::size_t i = 0; i < saved.size(); ++i) {
        EXPECT_EQ(test_support::bitmapGray(readBytes(saved[i].path)), generated(i, 8, 8));
    }
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(2, 8, 8));
}

}  // namespace
