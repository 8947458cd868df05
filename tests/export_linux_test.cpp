// ridgescan-export's calls to the system as the output shim's trace shows them, for the Linux
// build: its folders synced once, at the end, before it says the export is done; a file that
// another program puts at a PNG's name while the PNG is moved there.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstddef>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/export_fixture.h"

namespace {

using namespace export_test;

class ExportCalls : public Export {
  protected:
    // The trace of an export into `out`, a line a call.
    std::vector<std::string> traced(const std::string& out) {
        const fs::path tracePath =
            fs::temp_directory_path() / ("ridgescan-export-trace-" + std::to_string(getpid()));
        fs::remove(tracePath);
        const Run r = exportRun({"--out", out}, {{"LD_PRELOAD", kOutputShim},
                                                 {"RIDGESCAN_TEST_TRACE", tracePath.string()}});
        EXPECT_EQ(r.child.exitCode, 0) << r.err;
        const auto bytes = readBytes(tracePath);
        fs::remove(tracePath);
        std::vector<std::string> lines;
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
};

// Each file is synced before its move; each folder that got a name is synced once, after its
// last move, and before the summary is out.
TEST_F(ExportCalls, EachFolderIsSyncedOnceAtTheEndBeforeTheSummary) {
    ASSERT_EQ(run("finger:64x64*3").child.exitCode, 0);
    const auto lines = traced("export");
    const std::string out = this->out().string();
    std::size_t lastMove = 0;
    std::size_t firstLog = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].starts_with("move ") || lines[i].starts_with("rename ")) {
            lastMove = i;
        }
        if (lines[i] == "log" && firstLog == lines.size()) {
            firstLog = i;
        }
    }
    for (const std::string& folder : {out + "/png", out + "/raw", out}) {
        SCOPED_TRACE(folder);
        std::vector<std::size_t> syncs;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == "sync " + folder) {
                syncs.push_back(i);
            }
        }
        ASSERT_EQ(syncs.size(), 1u) << "not synced once";
        EXPECT_GT(syncs[0], lastMove) << "synced before the last file was in place";
        EXPECT_LT(syncs[0], firstLog) << "synced after the summary";
    }
    EXPECT_LT(firstLog, lines.size()) << "no summary flushed";
}

// Another program puts a file at a PNG's name between the check that it is free and the PNG's
// move there: the export's own PNG replaces it, whole.
TEST_F(ExportCalls, AFileThatComesToItsNameMeanwhileIsReplacedByItsOwn) {
    ASSERT_EQ(run("finger:64x64*2").child.exitCode, 0);
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 2u);
    const auto lines = traced("traced");
    int moves = 0;
    int pngMove = 0;
    for (const std::string& line : lines) {
        if (line.starts_with("move ")) {
            ++moves;
            if (pngMove == 0 && line.find(" png/") != std::string::npos) {
                pngMove = moves;
            }
        }
    }
    ASSERT_GT(pngMove, 0) << "no no-replace move of a PNG in the trace";
    const fs::path png = out() / "png" / (saved[0].path.stem().string() + ".png");
    bool planted = false;
    actWhenStopped(
        [&](pid_t pid) {
            test_support::writeBytes(png, {'n', 'o', 't', ' ', 'o', 'u', 'r', 's'});
            kill(pid, SIGCONT);
        },
        planted);
    const Run r = exportRun({}, {{"LD_PRELOAD", kOutputShim},
                                 {"RIDGESCAN_TEST_STOP_AT", "move:" + std::to_string(pngMove)},
                                 {"RIDGESCAN_TEST_STOP_HOLD_MS", "0"}});
    whileRunning_ = nullptr;
    ASSERT_TRUE(planted) << "the moment never came";
    EXPECT_EQ(r.child.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("2 exported (2 made, 0 up to date)"), std::string::npos) << r.out;
    checkFiles({{saved[0].path.stem().string(), {generated(0, 64, 64), 64, 64, 500, 500}},
                {saved[1].path.stem().string(), {generated(1, 64, 64), 64, 64, 500, 500}}},
               "export");
}

}  // namespace
