// Runs a built program as its users do, in a fresh directory, against the simulated sensor. Its
// binary says which program, and what runs it (nothing, or Wine): e2e_config.h.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "tests/child_process.h"
#include "tests/e2e_config.h"
#include "tests/test_support.h"
#include "winbio/fingerprint.h"

namespace e2e {

namespace fs = std::filesystem;
using test_support::ChildOptions;
using test_support::ChildResult;
using test_support::readBytes;
using test_support::ScratchDir;

inline const std::string kCalling = "Calling WinBioCaptureSample - Swipe sensor...\n";
inline const std::string kGone = "WinBioCaptureSample failed.hr = 0x8007048f\n";
// Where a replace of the dump that takes two steps keeps the old one between them.
inline const std::string kAsideDump = "~rs-previous-rawData.bin";
// What the program says, before its first prompt, of the simulated sensor's unit.
inline const std::string kSimUnitLine =
    "ridgescan: unit 1: manufacturer \"ridgescan\", model \"simulated sensor\", description \"the "
    "stand-in's simulated sensor: its fingers are made up, no reader's\", device instance id "
    "\"RIDGESCAN\\\\SIMULATED\", sensor type swipe\n";
constexpr std::size_t kRecordOverhead = 112;  // block table, header block, finger headers

// The prompts in the program's standard output, as written so far to `file`: it prints the next
// one once the capture before it has been saved (or has failed to be).
inline std::size_t promptsIn(const fs::path& file) {
    const auto bytes = test_support::readBytes(file);
    const std::string out(bytes.begin(), bytes.end());
    std::size_t n = 0;
    for (std::size_t at = out.find(kCalling); at != std::string::npos;
         at = out.find(kCalling, at + 1)) {
        ++n;
    }
    return n;
}

inline std::string swipe(unsigned bytes) {
    return kCalling + "Swipe processed - Unit ID: 1\nCaptured " + std::to_string(bytes) +
           " bytes.\n";
}

inline std::string image(unsigned width, unsigned height) {
    return swipe(static_cast<unsigned>(kRecordOverhead + width * height)) +
           "Image resolution: " + std::to_string(width) + " x " + std::to_string(height) + "\n";
}

inline std::vector<std::uint8_t> generated(std::uint64_t swipeNumber, std::uint16_t w,
                                           std::uint16_t h) {
    std::vector<std::uint8_t> bytes(std::size_t{w} * h);
    winbio_standin::generateFingerprint(swipeNumber, w, h, bytes.data(), bytes.size());
    return bytes;
}

// A capture file and the UTC time its name gives, as milliseconds since 1970; `number` is 1 for
// the usual name, n for the numbered name "...-n.bmp" of a name that was taken.
struct Capture {
    fs::path path;
    long long utcMs;
    unsigned number = 1;
};

inline long long daysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

inline const std::string kNamePattern =
    R"(ridgeScan_(\d+)\.(\d+)\.(\d+)\.(\d+)\.(\d+)\.(\d+)\.(\d+)(?:-([2-9]|[1-9]\d+))?\.bmp)";

// The bitmaps under `dir`/data, oldest first by the time in their names. Any other file there
// is a test failure, a temporary one too unless `temporariesAllowed`.
inline std::vector<Capture> capturesIn(const fs::path& dir, bool temporariesAllowed = false) {
    std::vector<Capture> found;
    if (!fs::is_directory(dir / "data")) {
        return found;
    }
    for (const auto& entry : fs::directory_iterator(dir / "data")) {
        std::vector<std::string> m;
        const std::string name = entry.path().filename().string();
        if (temporariesAllowed && test_support::isTemporaryName(name)) {
            continue;
        }
        if (!test_support::regexMatch(name, kNamePattern, &m)) {
            ADD_FAILURE() << "unexpected file " << name;
            continue;
        }
        auto field = [&](std::size_t i) { return std::stoll(m[i]); };
        const long long days = daysFromCivil(field(1), static_cast<unsigned>(field(2)),
                                             static_cast<unsigned>(field(3)));
        const long long ms =
            (((days * 24 + field(4)) * 60 + field(5)) * 60 + field(6)) * 1000 + field(7);
        const unsigned number = m[8].empty() ? 1 : static_cast<unsigned>(field(8));
        found.push_back({entry.path(), ms, number});
    }
    std::sort(found.begin(), found.end(), [](const Capture& a, const Capture& b) {
        return a.utcMs != b.utcMs ? a.utcMs < b.utcMs : a.number < b.number;
    });
    return found;
}

// The records under `dir`/records by their stem, each parsed; what is wrong with them in
// `faults`: a name that is no record's, one that is no JSON (RFC 8259: nothing but one object),
// one whose "file" is not the bitmap of its stem. A temporary file is allowed where
// `temporariesAllowed`.
inline std::map<std::string, nlohmann::json> recordsIn(const fs::path& dir,
                                                       std::vector<std::string>& faults,
                                                       bool temporariesAllowed = false) {
    std::map<std::string, nlohmann::json> found;
    if (!fs::is_directory(dir / "records")) {
        return found;
    }
    for (const auto& entry : fs::directory_iterator(dir / "records")) {
        const std::string name = entry.path().filename().string();
        if (temporariesAllowed && test_support::isTemporaryName(name)) {
            continue;
        }
        if (!name.ends_with(".json")) {
            faults.push_back("unexpected file records/" + name);
            continue;
        }
        const std::string stem = name.substr(0, name.size() - 5);
        const auto bytes = test_support::readBytes(entry.path());
        const auto record = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
        if (record.is_discarded() || !record.is_object()) {
            faults.push_back("records/" + name + " is not a JSON object");
            continue;
        }
        if (!record.contains("file") || record["file"] != "data/" + stem + ".bmp") {
            faults.push_back("records/" + name + " names another bitmap: " + record.dump());
        }
        found[stem] = record;
    }
    return found;
}

// The stem of a capture's bitmap, as its record's name has it.
inline std::string stemOf(const fs::path& bitmap) {
    return bitmap.stem().string();
}

// How captures and records match in `dir`: the faults (a record without its bitmap, and what
// recordsIn finds), and the bitmaps without a record.
struct RecordsAndBitmaps {
    std::vector<std::string> faults;
    std::vector<std::string> withoutRecord;
};

inline RecordsAndBitmaps matchRecords(const fs::path& dir, bool temporariesAllowed = false) {
    RecordsAndBitmaps match;
    const auto records = recordsIn(dir, match.faults, temporariesAllowed);
    std::set<std::string> bitmaps;
    for (const auto& capture : capturesIn(dir, temporariesAllowed)) {
        bitmaps.insert(stemOf(capture.path));
        if (records.count(stemOf(capture.path)) == 0) {
            match.withoutRecord.push_back(capture.path.filename().string());
        }
    }
    for (const auto& [stem, record] : records) {
        if (bitmaps.count(stem) == 0) {
            match.faults.push_back("records/" + stem + ".json has no bitmap");
        }
    }
    return match;
}

class EndToEnd : public ::testing::Test {
  protected:
    struct Run {
        ChildResult child;
        std::string out;  // standard output with Windows line ends made plain
        std::string err;  // standard error, the same way
    };

    ~EndToEnd() override {
        std::error_code ignored;
        if (!programCopy_.empty()) {
            fs::remove_all(programCopy_.parent_path(), ignored);
        }
        fs::remove(stopReport_, ignored);
    }

    static bool onWindows() { return !kRunner.empty(); }

    // Runs `argv` (behind the runner) in the scratch directory with the stand-in's settings.
    Run runArgv(std::vector<std::string> argv, const std::string* script,
                std::vector<std::pair<std::string, std::string>> env = {}) {
        if (unprivileged_ && test_support::runningAsRoot() && !onWindows() &&
            argv.at(0) == kProgram) {
            // The unprivileged user runs a copy it can reach.
            if (programCopy_.empty()) {
                programCopy_ = test_support::copyForEveryone(kProgram, fs::temp_directory_path());
            }
            argv[0] = programCopy_.string();
        }
        ChildOptions options;
        options.argv = kRunner;
        options.argv.insert(options.argv.end(), argv.begin(), argv.end());
        options.cwd = dir_->path();
        options.unsetEnv = {"RIDGESCAN_SIM", "RIDGESCAN_SENSOR", "FP_VIRTUAL_IMAGE",
                            "FP_VIRTUAL_DEVICE"};
        options.env = kRunnerEnv;
        options.env.emplace_back("RIDGESCAN_SIM_DELAY_MS", "0");
        if (script != nullptr) {
            options.env.emplace_back("RIDGESCAN_SIM", *script);
        }
        options.env.insert(options.env.end(), env.begin(), env.end());
        // Where the shim tells that the moment a stop is aimed at has come: outside the scratch
        // folder, whose files the tests check.
        std::error_code ignored;
        fs::remove(stopReport_, ignored);
        options.env.emplace_back("RIDGESCAN_TEST_STOP_REPORT", stopReport_.string());
        options.fileSizeLimit = fileSizeLimit_;
        options.addressSpaceLimit = addressSpaceLimit_;
        options.unprivileged = unprivileged_;
        options.whileRunning = whileRunning_;
        options.outFile = outFile_;
        options.ownProcessGroup = ownProcessGroup_;
        Run result{test_support::runChild(options), {}, {}};
        result.out = result.child.out;
        result.err = result.child.err;
        if (onWindows()) {
            result.out = test_support::plainLineEnds(result.out);
            result.err = test_support::plainLineEnds(result.err);
        }
        return result;
    }

    Run run(const std::string* script, std::vector<std::pair<std::string, std::string>> env = {},
            std::vector<std::string> args = {}) {
        args.insert(args.begin(), kProgram);
        return runArgv(std::move(args), script, std::move(env));
    }

    Run run(const std::string& script, std::vector<std::pair<std::string, std::string>> env = {}) {
        return run(&script, std::move(env));
    }

    // The moment a stop or a cut is aimed at: RIDGESCAN_TEST_STOP_AT for output_shim.cpp,
    // "KIND:N", where the program stops itself.
    static std::pair<std::string, std::string> stopAt(const std::string& kind, int count) {
        return {"RIDGESCAN_TEST_STOP_AT", kind + ":" + std::to_string(count)};
    }

    // The captures a run is given for the moment "KIND:N" to come: each capture makes at least
    // two writes to its output files, two syncs (of those files; the Linux program syncs their
    // folders too) and two flushes of its log, so N + 2 captures hold twice the moments needed,
    // room for moments that come fewer to a capture than foreseen. The run stops at the moment,
    // so the room costs nothing; a moment that never comes ends with the run, which takes a few
    // milliseconds a capture.
    static unsigned capturesToReach(int count) { return static_cast<unsigned>(count + 2); }

    std::string neverCame(const std::string& kind, int count) const {
        std::string text = "the moment " + kind + ":" + std::to_string(count) + " never came in " +
                           std::to_string(capturesToReach(count)) + " captures";
        const auto said = test_support::readBytes(stopReport_);
        if (!said.empty()) {
            text += " (the shim said: " + std::string(said.begin(), said.end()) + ")";
        }
        return text;
    }

    // While the program runs (preloaded with the output shim and given a stopAt), calls `act`
    // once the program is at that moment, and sets `acted`: once it has stopped itself there,
    // or, should something else have let it go on, once the shim says the moment has come in it
    // (it stays there for a while all the same). A stop or a cut so aimed lands there however
    // busy the machine is, and is never aimed at another process the shim is loaded into.
    void actWhenStopped(std::function<void(pid_t)> act, bool& acted) {
        acted = false;
        whileRunning_ = [this, act = std::move(act), &acted](pid_t pid) {
            if (acted) {
                return;
            }
            const auto said = test_support::readBytes(stopReport_);
            const std::string ownLine = " in " + std::to_string(pid) + "\n";
            const std::string report(said.begin(), said.end());
            if (test_support::isStopped(pid) || report.find(ownLine) != std::string::npos) {
                act(pid);
                acted = true;
            }
        };
    }

    // Runs the script with the output shim's trace (RIDGESCAN_TEST_TRACE), written outside the
    // scratch folder, and returns the trace.
    std::string tracedRun(const std::string& script,
                          std::vector<std::pair<std::string, std::string>> env = {}) {
        const fs::path tracePath =
            fs::temp_directory_path() / ("ridgescan-trace-" + std::to_string(getpid()));
        fs::remove(tracePath);
        env.emplace_back("LD_PRELOAD", kOutputShim);
        env.emplace_back("RIDGESCAN_TEST_TRACE", tracePath.string());
        run(script, env);
        const auto bytes = readBytes(tracePath);
        fs::remove(tracePath);
        return {bytes.begin(), bytes.end()};
    }

    // The moments of the `n`-th capture's save (from 1), as a traced run of the script takes them:
    // each write, sync, rename and no-replace move of its three files ("KIND:N" and what it
    // is), from its first write into data/ to the last before the next capture's; with
    // `andTheNext`, the next save's first moment too.
    std::vector<std::pair<std::string, std::string>> stepsOfASave(const std::string& run, int n,
                                                                  bool andTheNext = false) {
        std::istringstream trace(tracedRun(run));
        std::map<std::string, int> counts;
        std::vector<std::pair<std::string, std::string>> steps;
        std::vector<std::pair<std::string, std::string>> next;
        int save = 0;
        bool lastWriteIntoData = false;
        for (std::string line; std::getline(trace, line);) {
            std::istringstream words(line);
            std::string kind;
            std::string path;
            words >> kind >> path;
            const std::map<std::string, std::vector<std::string>> moments = {
                {"write", {"out"}},
                {"sync", {"sync"}},
                {"rename", {"rename", "renamed"}},
                {"move", {"move", "moved"}}};
            const auto found = moments.find(kind);
            if (found == moments.end()) {
                continue;
            }
            if (kind == "write") {
                const bool intoData = path.find("/data/") != std::string::npos;
                if (intoData && !lastWriteIntoData) {
                    ++save;  // a save starts with its bitmap's first write
                }
                lastWriteIntoData = intoData;
            }
            for (const std::string& moment : found->second) {
                const int count = ++counts[moment];
                if (save == n || save == n + 1) {
                    (save == n ? steps : next)
                        .emplace_back(
                            moment + ":" + std::to_string(count),
                            (moment == found->second.front() ? "before " : "after ") + line);
                }
            }
        }
        if (andTheNext && !next.empty()) {
            steps.push_back(next.front());
        }
        return steps;
    }

    // Kills the program (SIGKILL) at each step of its second capture's replace of rawData.bin,
    // each time in the scratch directory emptied, lets it start again there, and returns what is
    // wrong after that start: its folder must hold a whole dump, the last capture's or the one
    // before it, and nothing but the captures beside it. The steps are the ones a run with the
    // output shim's trace takes: before and after each plain rename of that replace (one where a
    // rename replaces a file; where it cannot, the one that finds the name taken, the move aside
    // and the placing), and the removal of the old dump set aside. `env` goes to every run but the
    // start after the kill (RIDGESCAN_TEST_RENAME_OVER, for one). What each step was is written
    // to `steps`.
    std::vector<std::string> killAtEachStepOfTheDumpsReplace(
        const std::vector<std::pair<std::string, std::string>>& env,
        std::vector<std::string>& steps) {
        std::vector<std::string> faults;
        const std::string script = "finger:8x8*4";
        emptyDirectory();
        std::istringstream trace(tracedRun(script, env));
        // The moments of the second dump's replace: from the rename after the first dump's to
        // the one that puts a file at the dump's name, and the removals between.
        std::vector<std::pair<std::string, std::string>> moments;  // stop at, what it is
        int renames = 0;
        int unlinks = 0;
        bool firstPlaced = false;
        bool inSecond = false;
        bool placed = false;
        for (std::string line; std::getline(trace, line);) {
            if (line.starts_with("unlink ")) {
                ++unlinks;
                if (inSecond && line == "unlink " + kAsideDump) {
                    moments.emplace_back("unlink:" + std::to_string(unlinks), "before " + line);
                }
                continue;
            }
            if (!line.starts_with("rename ")) {
                continue;
            }
            ++renames;
            // "rename FROM TO = RESULT": the dump's, or a capture's (in data/), which a file
            // system without a no-replace rename or hard links moves by a plain rename too.
            std::istringstream words(line.substr(7));
            std::string from;
            std::string to;
            words >> from >> to;
            const bool dumps = to == "rawData.bin" || to == kAsideDump || from == kAsideDump;
            const bool placing = to == "rawData.bin" && line.ends_with(" = 0");
            if (!dumps) {
                continue;
            }
            if (!firstPlaced) {
                firstPlaced = placing;  // the first dump's, onto a free name
                continue;
            }
            if (placed) {
                break;  // the third dump's
            }
            inSecond = true;
            moments.emplace_back("rename:" + std::to_string(renames), "before " + line);
            moments.emplace_back("renamed:" + std::to_string(renames), "after " + line);
            placed = placing;
        }
        if (!placed) {
            faults.push_back("the trace holds no second replace of the dump");
        }
        for (const auto& [at, what] : moments) {
            steps.push_back(at + " (" + what + ")");
            emptyDirectory();
            bool killed = false;
            actWhenStopped(
                [](pid_t pid) {
                    kill(pid, SIGKILL);
                    kill(pid, SIGCONT);
                },
                killed);
            auto stopped = env;
            stopped.emplace_back("LD_PRELOAD", kOutputShim);
            const auto colon = at.find(':');
            stopped.push_back(stopAt(at.substr(0, colon), std::stoi(at.substr(colon + 1))));
            run(script, stopped);
            whileRunning_ = nullptr;
            if (!killed) {
                faults.push_back(at + ": the moment never came");
                continue;
            }
            // The next start settles what the kill left, then its first session ends the run.
            const Run next = run("open-fail:0x80098003");
            if (next.out != "WinBioOpenSession failed. hr = 0x80098003\n") {
                faults.push_back(at + ": the next start printed " + next.out);
            }
            const auto saved = capturesIn(dir_->path());
            const fs::path dump = file("rawData.bin");
            const auto raw = fs::exists(dump) ? readBytes(dump) : std::vector<std::uint8_t>{};
            const bool latest = !saved.empty() && raw == generated(saved.size() - 1, 8, 8);
            const bool before = saved.size() >= 2 && raw == generated(saved.size() - 2, 8, 8);
            if (!fs::exists(dump) || (!latest && !before)) {
                faults.push_back(at + " (" + what + "): after " + std::to_string(saved.size()) +
                                 " captures and the next start, rawData.bin is " +
                                 (fs::exists(dump) ? "not a whole dump" : "missing"));
            }
            for (const auto& entry : fs::directory_iterator(dir_->path())) {
                const std::string name = entry.path().filename().string();
                if (name != "data" && name != "rawData.bin" && name != "records") {
                    faults.push_back(at + " (" + what + "): " + name +
                                     " is left after the next "
                                     "start");
                }
            }
        }
        return faults;
    }

    std::vector<Capture> captures() const { return capturesIn(dir_->path()); }

    fs::path file(const char* name) const { return dir_->path() / name; }

    // Starts over in a new, empty scratch directory.
    void freshDirectory() { dir_.emplace(); }

    // Empties the scratch directory, which stays where it is (on a file system mounted there).
    void emptyDirectory() {
        for (const auto& entry : fs::directory_iterator(dir_->path())) {
            fs::remove_all(entry.path());
        }
    }

    std::optional<ScratchDir> dir_{std::in_place};
    std::optional<unsigned long long> fileSizeLimit_;
    std::optional<unsigned long long> addressSpaceLimit_;
    bool unprivileged_ = false;
    fs::path programCopy_;  // the program where an unprivileged user can reach it
    std::function<void(pid_t)> whileRunning_;
    // Where the output shim reports the moment it stops the program at.
    fs::path stopReport_ =
        fs::temp_directory_path() /
        ("ridgescan-stop-report-" + std::to_string(getpid()) + "-" + std::to_string(++reports_));
    static inline unsigned reports_ = 0;
    std::filesystem::path outFile_;  // standard output to this file instead of `Run::out`
    bool ownProcessGroup_ = false;
};

}  // namespace e2e
