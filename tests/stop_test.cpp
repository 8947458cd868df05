// The program stopped from outside at moments of its own, at each step of a capture's save and at
// moments chosen at random: a stop (SIGINT, SIGTERM, SIGHUP; under Wine, Ctrl+C) that comes while
// a capture is handled ends the run once that capture's bitmap, dump, record and lines are all
// out, with the stop's own exit status; one that comes while the program waits for a finger ends
// it at once; a kill (SIGKILL, SIGQUIT) ends it where it is, and leaves at most that one bitmap
// without its record, never a record without its bitmap. Each stop is aimed at a moment of the
// program (it holds still there until the stop has come), not at a moment in time, so where the
// stops land does not depend on the machine.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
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

constexpr std::uint16_t kWidth = 128;
constexpr std::uint16_t kHeight = 96;

std::string script(unsigned captures) {
    return "finger:" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + "*" +
           std::to_string(captures);
}

// What a stop left behind, as a list of what is wrong with it (empty when all is well).
struct Leftovers {
    std::vector<std::string> faults;
    std::size_t saved = 0;                   // bitmaps
    std::size_t temporaries = 0;             // temporary files left
    std::vector<std::string> withoutRecord;  // bitmaps
};

// The folder and the log after a stop: every bitmap whole, one of the run's fingers in capture
// order; every record a JSON object naming its bitmap, none without its bitmap; rawData.bin the
// last saved capture's or the one before it; nothing else but temporary files; the log the start
// of the run's output up to a line's end, with every saved capture's lines.
Leftovers inspect(const fs::path& dir, const std::string& log, std::size_t expectedLines) {
    Leftovers found;
    auto fault = [&](const std::string& what) { found.faults.push_back(what); };

    const auto saved = capturesIn(dir, true);
    found.saved = saved.size();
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
    const RecordsAndBitmaps records = matchRecords(dir, true);
    found.faults.insert(found.faults.end(), records.faults.begin(), records.faults.end());
    found.withoutRecord = records.withoutRecord;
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
    found.temporaries = temporaries.size();
    if (temporaries.size() > 1) {
        fault(std::to_string(temporaries.size()) + " temporary files");
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const bool known =
            name == "log.txt" || name == "data" || name == "records" || name == "rawData.bin" ||
            name == "~rs-lock" || test_support::regexMatch(name, kNamePattern) ||
            name.ends_with(".json") ||
            std::find(temporaries.begin(), temporaries.end(), entry.path()) != temporaries.end();
        if (!known) {
            fault("stray file " + name);
        }
    }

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

// Stops that wait for a capture: the signals on Linux; under Wine only SIGINT, which arrives as
// a console Ctrl+C event (SIGTERM and SIGHUP end a Windows program as a kill does).
struct Signal {
    int number;
    const char* name;
};
std::vector<Signal> stopsThatWait(bool windows) {
    if (windows) {
        return {{SIGINT, "SIGINT"}};
    }
    return {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
}
std::vector<Signal> kills(bool windows) {
    if (windows) {
        return {{SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}};
    }
    return {{SIGKILL, "SIGKILL"}, {SIGQUIT, "SIGQUIT"}};
}

class Stops : public EndToEnd {
  protected:
    // How a Windows program stopped by Ctrl+C ends under Wine, whose default handler ends it as
    // before stops waited for captures: Windows' status is STATUS_CONTROL_C_EXIT (0xC000013A);
    // Wine 8 (Debian 12) hands its Unix parent 0, Wine 10 (Debian 13) the status's low byte.
    // Told from a run that ended by itself by its lines: no failed capture last, and a session
    // the stand-in's books still have open.
    static bool endedByControlC(const Run& r) {
        constexpr int kControlCExitLowByte = 0xC000013A & 0xFF;
        return r.child.exited &&
               (r.child.exitCode == 0 || r.child.exitCode == kControlCExitLowByte) &&
               r.out.find("WinBioCaptureSample failed") == std::string::npos &&
               r.err.find("still open: 1 sessions") != std::string::npos;
    }

    // Runs the script, stopped at `moment` by `signal`, then held there for `hold` (0: let go at
    // once, for a stop that waits for the capture; "end": until it has ended).
    Run stoppedAt(const std::string& run, const std::string& moment, int signal, const char* hold,
                  bool& sent) {
        freshDirectory();
        outFile_ = dir_->path() / "log.txt";
        actWhenStopped(
            [signal](pid_t pid) {
                kill(pid, signal);
                kill(pid, SIGCONT);
            },
            sent);
        const auto colon = moment.find(':');
        Run r =
            this->run(run, {{"LD_PRELOAD", kOutputShim},
                            stopAt(moment.substr(0, colon), std::stoi(moment.substr(colon + 1))),
                            {"RIDGESCAN_TEST_STOP_HOLD_MS", hold}});
        whileRunning_ = nullptr;
        return r;
    }

    std::string logOf() const {
        const auto bytes = readBytes(outFile_);
        return test_support::plainLineEnds(std::string(bytes.begin(), bytes.end()));
    }
};

// A stop at any step of a capture's save ends the run once that capture is out: its bitmap, its
// record and the dump are whole, no temporary file is left, its lines are in the log and its line
// on standard error, no later capture has begun, and the program ends as the stop ends it.
TEST_F(Stops, AStopAtAnyStepOfASaveEndsTheRunOnceTheCaptureIsOut) {
    const auto steps = stepsOfASave(script(4), 2);
    ASSERT_GE(steps.size(), 6u) << "the trace holds no second save";
    // Under Wine a Ctrl+C reaches the program through the Wine server, in its own time: the
    // third capture waits for a finger meanwhile. On Linux the stop ends the run at the second
    // capture's end.
    const std::string run = onWindows() ? script(2) + ",wait" : script(4);
    for (const Signal& stop : stopsThatWait(onWindows())) {
        for (const auto& [moment, what] : steps) {
            SCOPED_TRACE(std::string(stop.name) + " at " + moment + " (" + what + ")");
            bool sent = false;
            const Run r = stoppedAt(run, moment, stop.number, "0", sent);
            ASSERT_TRUE(sent) << neverCame(moment.substr(0, moment.find(':')),
                                           std::stoi(moment.substr(moment.find(':') + 1)));
            const std::string log = logOf();
            if (onWindows()) {
                Run ended = r;
                ended.out = log;
                EXPECT_TRUE(endedByControlC(ended)) << "exit " << r.child.exitCode << ", signal "
                                                    << r.child.signal << ": " << r.err;
            } else {
                EXPECT_EQ(r.child.signal, stop.number) << "exit " << r.child.exitCode;
            }
            const Leftovers left = inspect(dir_->path(), log, 4);
            for (const std::string& fault : left.faults) {
                ADD_FAILURE() << fault;
            }
            EXPECT_EQ(left.saved, 2u) << "the run did not end with the capture it was saving";
            EXPECT_EQ(left.temporaries, 0u);
            EXPECT_TRUE(left.withoutRecord.empty()) << left.withoutRecord.front();
            // Both captures' lines; the next prompt may be out, its wait never is.
            const std::string two = image(kWidth, kHeight) + image(kWidth, kHeight);
            EXPECT_TRUE(log == two || log == two + kCalling) << log;
            std::size_t lines = 0;
            for (std::size_t at = r.err.find(" saved from unit 1: "); at != std::string::npos;
                 at = r.err.find(" saved from unit 1: ", at + 1)) {
                ++lines;
            }
            EXPECT_EQ(lines, 2u) << r.err;
        }
    }
}

// A kill at any step of a save ends the run there: at most the bitmap being saved is without its
// record, never a record without its bitmap, and the dump is whole. The next start in the folder
// removes what the save left half made.
TEST_F(Stops, AKillAtAnyStepOfASaveLeavesAtMostItsBitmapWithoutARecord) {
    const std::string run = script(4);
    const auto steps = stepsOfASave(run, 2);
    ASSERT_GE(steps.size(), 6u) << "the trace holds no second save";
    for (const Signal& stop : kills(onWindows())) {
        for (const auto& [moment, what] : steps) {
            SCOPED_TRACE(std::string(stop.name) + " at " + moment + " (" + what + ")");
            bool sent = false;
            stoppedAt(run, moment, stop.number, "end", sent);
            ASSERT_TRUE(sent);
            const Leftovers left = inspect(dir_->path(), logOf(), 4);
            for (const std::string& fault : left.faults) {
                ADD_FAILURE() << fault;
            }
            EXPECT_LE(left.withoutRecord.size(), 1u);
            if (!left.withoutRecord.empty()) {
                EXPECT_EQ(left.withoutRecord.front(), captures().back().path.filename().string())
                    << "a bitmap other than the one being saved has no record";
            }
            outFile_.clear();
            const Run next = this->run("open-fail:0x80098003");
            EXPECT_EQ(next.out, "WinBioOpenSession failed. hr = 0x80098003\n");
            EXPECT_TRUE(test_support::temporaryFilesIn(dir_->path()).empty())
                << "the next start left a temporary file";
            EXPECT_FALSE(fs::exists(file("~rs-lock"))) << "the next start left the lock file";
        }
    }
}

// A stop while the program waits for a finger ends it at once: the capture it waits for is never
// saved, though the sensor would have delivered it.
TEST_F(Stops, AStopWhileWaitingForAFingerEndsTheRunAtOnce) {
    for (const Signal& stop : stopsThatWait(onWindows())) {
        SCOPED_TRACE(stop.name);
        freshDirectory();
        outFile_ = dir_->path() / "log.txt";
        bool sent = false;
        whileRunning_ = [&](pid_t pid) {
            // The third prompt is out: it waits for the third finger, a second long.
            const auto bytes = readBytes(outFile_);
            const std::string out = test_support::plainLineEnds({bytes.begin(), bytes.end()});
            if (!sent && out.ends_with(image(8, 8) + image(8, 8) + kCalling)) {
                kill(pid, stop.number);
                sent = true;
            }
        };
        const Run r = run("finger:8x8*2,finger:8x8", {{"RIDGESCAN_SIM_DELAY_MS", "1000"}});
        whileRunning_ = nullptr;
        ASSERT_TRUE(sent);
        if (onWindows()) {
            Run ended = r;
            ended.out = logOf();
            EXPECT_TRUE(endedByControlC(ended)) << r.err;
        } else {
            EXPECT_EQ(r.child.signal, stop.number);
        }
        EXPECT_EQ(captures().size(), 2u) << "the capture waited for was saved";
        EXPECT_TRUE(matchRecords(dir_->path()).withoutRecord.empty());
    }
}

TEST_F(Stops, StoppingAtAnyMomentLosesNothing) {
    struct Stop {
        int signal;
        const char* name;
        bool waits;  // for a capture being handled
    };
    std::vector<Stop> stops;
    for (const Signal& s : stopsThatWait(onWindows())) {
        stops.push_back({s.number, s.name, true});
    }
    for (const Signal& s : kills(onWindows())) {
        stops.push_back({s.number, s.name, false});
    }
    const int stopsPerSignal = onWindows() ? 14 : 10;
    // The moments, over the first dozen captures, each row as likely as the others (so half of
    // them writes): a write to an output file (inside a save), a sync of a file (inside a save)
    // or of its folder (just after it), or a line of the log (a prompt, or the last line before
    // a save).
    struct Moment {
        const char* kind;
        int most;  // the n-th call of that kind, n from 1 to this
    };
    const Moment moments[] = {{"out", 36}, {"out", 36}, {"sync", 72}, {"log", 24}};
    std::mt19937 random(20261215);

    int total = 0;
    int insideSave = 0;
    for (const Stop& stop : stops) {
        for (int i = 0; i < stopsPerSignal; ++i) {
            const Moment& moment = moments[std::uniform_int_distribution<std::size_t>(
                0, std::size(moments) - 1)(random)];
            const int count = std::uniform_int_distribution<int>(1, moment.most)(random);
            SCOPED_TRACE(std::string(stop.name) + " #" + std::to_string(i) + " at " + moment.kind +
                         ":" + std::to_string(count));
            const unsigned cycles = capturesToReach(count);
            bool sent = false;
            const std::string at = std::string(moment.kind) + ":" + std::to_string(count);
            stoppedAt(stop.waits && onWindows() ? script(cycles) + ",wait" : script(cycles), at,
                      stop.signal, stop.waits ? "0" : "end", sent);
            ASSERT_TRUE(sent) << neverCame(moment.kind, count);
            const Leftovers left = inspect(dir_->path(), logOf(), cycles);
            for (const std::string& fault : left.faults) {
                ADD_FAILURE() << fault;
            }
            if (stop.waits) {
                EXPECT_EQ(left.temporaries, 0u) << "a stop cut a save short";
                EXPECT_TRUE(left.withoutRecord.empty()) << left.withoutRecord.front();
            } else {
                EXPECT_LE(left.withoutRecord.size(), 1u);
            }
            ++total;
            // Every write to an output file is inside a save; so is every sync but the first,
            // the start's of its folder.
            const bool inside = std::string(moment.kind) == "out" ||
                                (std::string(moment.kind) == "sync" && count > 1);
            insideSave +=
                inside && (stop.waits || left.temporaries > 0 || !left.withoutRecord.empty()) ? 1
                                                                                              : 0;
        }
    }
    std::printf("stops: %d, of which %d landed inside a save\n", total, insideSave);
    RecordProperty("stops", total);
    RecordProperty("inside_save", insideSave);
    EXPECT_GE(2 * insideSave, total) << "too few stops landed inside a save to show anything";
}

}  // namespace
