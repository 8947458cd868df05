// The Linux program's start and its replace of the dump, seen through the output shim's trace:
// the new data folder's entry is on the disk before the first prompt, and a kill at any step of a
// replace that takes two steps (where a rename will not replace a file) loses no dump once the
// program has started again.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_config.h"
#include "tests/e2e_fixture.h"
#include "tests/test_support.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using test_support::readBytes;

// A power cut on a file system without ordered metadata can lose a folder whose entry is not on
// the disk, with every capture in it: "." is synced once "data" is made, before the user is
// asked for a finger, whether or not a dump is ever saved.
TEST_F(EndToEnd, TheNewDataFolderIsOnTheDiskBeforeTheFirstPrompt) {
    // Its captures never reach the disk (a capture that fails), so no save syncs "." either.
    const std::string traced = tracedRun("fail:0x80004005");
    std::istringstream trace(traced);
    const std::string syncHere = "sync " + fs::canonical(dir_->path()).string();
    std::vector<std::string> order;
    for (std::string line; std::getline(trace, line);) {
        if (line == "mkdir data" || line == syncHere || line == "log") {
            order.push_back(line);
        }
    }
    ASSERT_FALSE(order.empty()) << "no trace";
    EXPECT_EQ(std::vector<std::string>(order.begin(),
                                       order.begin() + std::min<std::size_t>(order.size(), 3)),
              (std::vector<std::string>{"mkdir data", syncHere, "log"}))
        << traced;
}

// Under a shim that refuses a rename onto a taken name with EEXIST, as fusefat of Debian 13
// does, the dump is replaced in two steps: a kill before or after each of them, or before the old
// dump goes, leaves a whole dump once the program has started again, and nothing stray.
TEST_F(EndToEnd, AKillAtAnyStepOfATwoStepReplaceLosesNoDump) {
    std::vector<std::string> steps;
    const auto faults =
        killAtEachStepOfTheDumpsReplace({{"RIDGESCAN_TEST_RENAME_OVER", "EEXIST"}}, steps);
    for (const std::string& fault : faults) {
        ADD_FAILURE() << fault;
    }
    // The one that finds the name taken, the move aside and the placing, before and after each,
    // and the removal of the old dump.
    EXPECT_EQ(steps.size(), 7u);
    for (const std::string& step : steps) {
        std::printf("killed at %s\n", step.c_str());
    }
}

}  // namespace
