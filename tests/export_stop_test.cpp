// ridgescan-export killed at each step it takes, as the output shim's trace gives them. The
// shim is a Linux library: the Linux build and the 64-bit Windows build under Wine are stopped so.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/export_fixture.h"

namespace {

using namespace export_test;

// A kill at any step of a run (each write, sync and move it makes, as the output shim's trace
// gives them) leaves each file of the export whole or absent, and the manifest as it was; the
// next run removes what the killed one left half made and finishes the export.
TEST_F(Export, AKillAtAnyStepLeavesEachFileWholeOrAbsent) {
    ASSERT_EQ(run("finger:64x64,finger:300x200,finger:0x0,finger:40x30/0ppi").child.exitCode, 0);
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 4u);
    // The whole export, once, as every killed run's export must end.
    ASSERT_EQ(exportRun({"--out", "whole"}).child.exitCode, 0);
    const auto wholeFiles = decoded("whole");
    const auto wholeManifest = readBytes(out("whole") / "manifest.csv");
    // A manifest of an earlier run, which a killed run must leave as it is.
    fs::create_directories(out());
    const std::vector<std::uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    test_support::writeBytes(out() / "manifest.csv", earlier);

    const fs::path tracePath =
        fs::temp_directory_path() / ("ridgescan-export-trace-" + std::to_string(getpid()));
    fs::remove(tracePath);
    fs::remove_all(out("traced"));
    exportRun({"--out", "traced"},
              {{"LD_PRELOAD", kOutputShim}, {"RIDGESCAN_TEST_TRACE", tracePath.string()}});
    const auto trace = readBytes(tracePath);
    fs::remove(tracePath);
    std::istringstream lines(std::string(trace.begin(), trace.end()));
    std::map<std::string, int> counts;
    std::vector<std::pair<std::string, std::string>> moments;
    for (std::string line; std::getline(lines, line);) {
        const std::string kind = line.substr(0, line.find(' '));
        const std::map<std::string, std::vector<std::string>> of = {
            {"write", {"out"}},
            {"sync", {"sync"}},
            {"rename", {"rename", "renamed"}},
            {"move", {"move", "moved"}}};
        const auto found = of.find(kind);
        if (found != of.end()) {
            for (const std::string& moment : found->second) {
                moments.emplace_back(moment + ":" + std::to_string(++counts[moment]), line);
            }
        }
    }
    ASSERT_GE(moments.size(), 12u) << "the trace holds too few steps";
    std::printf("killed at each of %zu steps\n", moments.size());
    for (const auto& [moment, what] : moments) {
        SCOPED_TRACE(moment + " (" + what + ")");
        bool killed = false;
        actWhenStopped([](pid_t pid) { kill(pid, SIGKILL); }, killed);
        exportRun({}, {{"LD_PRELOAD", kOutputShim},
                       {"RIDGESCAN_TEST_STOP_AT", moment},
                       {"RIDGESCAN_TEST_STOP_HOLD_MS", "end"}});
        whileRunning_ = nullptr;
        ASSERT_TRUE(killed) << "the moment never came";
        // Whole or absent, and the manifest the earlier one or the whole new one.
        const auto manifestNow = readBytes(out() / "manifest.csv");
        EXPECT_TRUE(manifestNow == earlier || manifestNow == wholeManifest);
        for (const auto& [name, content] : decoded("export")) {
            EXPECT_TRUE(wholeFiles.contains(name) && wholeFiles.at(name) == content)
                << name << " is not whole";
        }
        const Run next = exportRun({});
        EXPECT_EQ(next.child.exitCode, 0) << next.err;
        EXPECT_EQ(readBytes(out() / "manifest.csv"), wholeManifest);
        EXPECT_EQ(decoded("export"), wholeFiles);
        for (const char* sub : {".", "png", "raw"}) {
            EXPECT_TRUE(test_support::temporaryFilesIn(out() / sub).empty()) << sub;
            EXPECT_FALSE(fs::exists(out() / sub / "~rs-lock")) << sub;
        }
        fs::remove_all(out() / "png");
        fs::remove_all(out() / "raw");
        test_support::writeBytes(out() / "manifest.csv", earlier);
    }
}

}  // namespace
