// The program stopped from outside at moments chosen at random, most of them while a capture is
// being saved: every file under a capture's name is a whole bitmap, rawData.bin is a whole dump,
// at most one temporary file is left behind, and the log holds every line printed before the
// stop. Each stop is aimed at a moment of the program (the program holds still there until it
// comes), not at a moment in time, so where the stops land does not depend on the machine.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e_config.h"
#include "tests/e2e_fixture.h"
#include "tests/test_support.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using test_support::readBytes;

constexpr std::uint16_t kWidth = 128;
constexpr std::uint16_t kHeight = 96;

// What one stop left behind, as a list of what is wrong with it (empty when all is well).
struct Leftovers {
    std::vector<std::string> faults;
    bool insideSave = false;  // a temporary file was being written when the stop came
};

Leftovers inspect(const fs::path& dir, const std::string& log, std::size_t expectedLines) {
    Leftovers found;
    auto fault = [&](const std::string& what) { found.faults.push_back(what); };

    const auto saved = capturesIn(dir, true);
    for (std::size_t i = 0; i < saved.size(); ++i) {
        try {
            if (test_support::bitmapGray(readBytes(saved[i].path)) !=
                generated(i, kWidth, kHeight)) {
                fault("bitmap " + saved[i].path.filename().string() + " holds other pixels");
            }
        } catch (const std::exception& error) {
            fault("bitmap " + saved[i].path.filename().string() + ": " + error.what());
        }
    }
    // The dump is the last saved capture's, or the one before it when the stop came between the
    // bitmap and the dump.
    const std::size_t n = saved.size();
    if (fs::exists(dir / "rawData.bin")) {
        const auto raw = readBytes(dir / "rawData.bin");
        const bool last = n >= 1 && raw == generated(n - 1, kWidth, kHeight);
        const bool previous = n >= 2 && raw == generated(n - 2, kWidth, kHeight);
        if (!last && !previous) {
            fault("rawData.bin (" + std::to_string(raw.size()) + " bytes) is not a whole dump");
        }
    } else if (n > 1) {
        fault("rawData.bin is missing after " + std::to_string(n) + " captures");
    }

    const auto temporaries = test_support::temporaryFilesIn(dir);
    found.insideSave = !temporaries.empty();
    if (temporaries.size() > 1) {
        fault(std::to_string(temporaries.size()) + " temporary files");
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const bool known =
            name == "log.txt" || name == "data" || name == "rawData.bin" ||
            test_support::regexMatch(name, kNamePattern) ||
            std::find(temporaries.begin(), temporaries.end(), entry.path()) != temporaries.end();
        if (!known) {
            fault("stray file " + name);
        }
    }

    // The log is the run's output up to a line's end, with every capture's lines in it before
    // its files were written.
    std::string whole;
    for (std::size_t i = 0; i < expectedLines; ++i) {
        whole += image(kWidth, kHeight);
    }
    if (whole.compare(0, log.size(), log) != 0 || (!log.empty() && log.back() != '\n')) {
        fault("the log is not the start of the run's output: " + log.substr(0, 400));
    }
    std::size_t resolutions = 0;
    for (std::size_t at = log.find("Image resolution"); at != std::string::npos;
         at = log.find("Image resolution", at + 1)) {
        ++resolutions;
    }
    if (resolutions < n) {
        fault("the log has " + std::to_string(resolutions) + " captures of the " +
              std::to_string(n) + " saved");
    }
    return found;
}

TEST_F(EndToEnd, StoppingAtAnyMomentLosesNothing) {
    struct Stop {
        int signal;
        const char* name;
    };
    const Stop stops[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGKILL, "SIGKILL"}};
    constexpr int kStopsPerSignal = 14;
    // The moments, over the first dozen captures, each row as likely as the others (so half of
    // them writes): a write to an output file (inside a save), a sync of a file (inside a save)
    // or of its folder (just after it), or a line of the log (a prompt, or the last line before
    // a save).
    struct Moment {
        const char* kind;
        int most;  // the n-th call of that kind, n from 1 to this
    };
    const Moment moments[] = {{"out", 24}, {"out", 24}, {"sync", 48}, {"log", 24}};
    std::mt19937 random(20261215);

    int total = 0;
    int insideSave = 0;
    for (const Stop& stop : stops) {
        for (int i = 0; i < kStopsPerSignal; ++i) {
            const Moment& moment = moments[std::uniform_int_distribution<std::size_t>(
                0, std::size(moments) - 1)(random)];
            const int count = std::uniform_int_distribution<int>(1, moment.most)(random);
            SCOPED_TRACE(std::string(stop.name) + " #" + std::to_string(i) + " at " + moment.kind +
                         ":" + std::to_string(count));
            freshDirectory();
            outFile_ = dir_->path() / "log.txt";
            bool sent = false;
            // The stop comes while the program holds still; it takes effect once it goes on.
            actWhenStopped(
                [&](pid_t pid) {
                    kill(pid, stop.signal);
                    kill(pid, SIGCONT);
                },
                sent);
            const unsigned cycles = capturesToReach(count);
            const Run r = run("finger:" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                  "*" + std::to_string(cycles),
                              {{"RIDGESCAN_SIM_DELAY_MS", "5"},
                               {"LD_PRELOAD", kOutputShim},
                               stopAt(moment.kind, count),
                               // Held there until the stop has ended it: under Wine, SIGINT and
                               // SIGTERM end it from another thread, through the Wine server,
                               // which on a busy machine may take any time.
                               {"RIDGESCAN_TEST_STOP_HOLD_MS", "end"}});
            ASSERT_TRUE(sent) << neverCame(moment.kind, count)
                              << ": the program ended before it was stopped: " << r.err;
            const auto bytes = readBytes(outFile_);
            const std::string log =
                test_support::plainLineEnds(std::string(bytes.begin(), bytes.end()));
            const Leftovers left = inspect(dir_->path(), log, cycles);
            for (const std::string& fault : left.faults) {
                ADD_FAILURE() << fault;
            }
            ++total;
            insideSave += left.insideSave ? 1 : 0;
        }
    }
    std::printf("stops: %d, of which %d landed inside a save\n", total, insideSave);
    RecordProperty("stops", total);
    RecordProperty("inside_save", insideSave);
    EXPECT_GE(2 * insideSave, total) << "too few stops landed inside a save to show anything";
}

}  // namespace
