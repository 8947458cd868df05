// Two runs at one frozen moment in one folder, for the Linux program alone: libfaketime cannot
// reach Wine's clock. Not in the sanitized build: libfaketime starts by asking for the local
// time, which allocates before the sanitizers' allocator is ready, and the program hangs.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e_config.h"
#include "tests/e2e_fixture.h"
#include "tests/shared_folder.h"
#include "tests/test_support.h"

namespace {

using namespace e2e;
using test_support::readBytes;

TEST_F(SharedFolder, AClockThatStandsStillReplacesNothing) {
    const std::string row = "faults.SharedFolder.AClockThatStandsStillReplacesNothing";
    if (*kFaketime == '\0') {
        test_support::reportSkipped(row, "libfaketime not found: install faketime");
        GTEST_SKIP() << "libfaketime not found: install faketime";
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
    // Each numbered bitmap has the record of its own stem, naming it.
    const RecordsAndBitmaps records = matchRecords(dir_->path());
    for (const std::string& fault : records.faults) {
        ADD_FAILURE() << fault;
    }
    EXPECT_EQ(records.withoutRecord, std::vector<std::string>{});
}

}  // namespace
