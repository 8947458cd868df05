// The Windows build under Wine, next to the Linux build: same lines, same bytes, files shared
// as the platform shares them, and the 32-bit program users get.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ios>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include "tests/child_process.h"

#include "tests/e2e_config.h"
#include "tests/e2e_fixture.h"
#include "tests/test_support.h"

namespace {

using namespace e2e;

// The platform's values the trace is read with.
constexpr std::uint64_t CREATE_NEW_DISPOSITION = 1;
constexpr std::uint32_t MOVEFILE_WRITE_THROUGH_FLAG = 0x8;
constexpr std::uint32_t WRITE_DAC_RIGHT = 0x40000;
constexpr std::uint32_t WRITE_OWNER_RIGHT = 0x80000;
namespace fs = std::filesystem;
using test_support::le16;
using test_support::le32;
using test_support::readBytes;
using test_support::ScratchDir;

// The lines of `text` that start with `prefix`, each with its line end.
std::string linesStartingWith(const std::string& text, std::string_view prefix) {
    std::string found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix)) {
            found += line + "\n";
        }
    }
    return found;
}

struct RunFiles {
    std::string out;
    std::vector<std::vector<std::uint8_t>> bitmaps;  // oldest first
    std::vector<std::uint8_t> raw;
    // Their records, in the same order, without what differs from run to run: the bitmap's name
    // and time, and the run's start, computer and process.
    std::vector<nlohmann::json> records;
};

RunFiles filesIn(const fs::path& dir, const std::string& out) {
    RunFiles result{out, {}, readBytes(dir / "rawData.bin"), {}};
    std::vector<std::string> faults;
    const auto records = recordsIn(dir, faults);
    EXPECT_TRUE(faults.empty()) << faults.front();
    for (const Capture& c : capturesIn(dir)) {
        result.bitmaps.push_back(readBytes(c.path));
        const auto record = records.find(stemOf(c.path));
        if (record == records.end()) {
            ADD_FAILURE() << c.path.filename() << " has no record";
            continue;
        }
        nlohmann::json same = record->second;
        for (const char* key : {"file", "time"}) {
            same.erase(key);
        }
        for (const char* key : {"started", "computer", "process"}) {
            EXPECT_TRUE(same["run"].contains(key)) << key;
        }
        same.erase("run");
        result.records.push_back(same);
    }
    return result;
}

class WindowsBuild : public EndToEnd {
  protected:
    // Runs the program under Wine's relay trace (on standard error) of the calls the tests read
    // from it, and those only, so that it stays short: the same list for every test, as they
    // share the prefix's setting.
    Run traced(const std::string& script, const std::string& program = kProgram,
               std::vector<std::pair<std::string, std::string>> env = {}) {
        const Run relay =
            runArgv({"reg", "add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayInclude", "/d",
                     "kernel32.GetProcAddress;kernelbase.GetProcAddress;"
                     "kernel32.LoadLibraryA;kernel32.LoadLibraryW;"
                     "kernel32.LoadLibraryExA;kernel32.LoadLibraryExW;"
                     "kernelbase.LoadLibraryA;kernelbase.LoadLibraryW;"
                     "kernelbase.LoadLibraryExA;kernelbase.LoadLibraryExW;"
                     "kernel32.CreateFileA;kernelbase.CreateFileA;kernel32.WriteFile;"
                     "kernelbase.WriteFile;kernel32.FlushFileBuffers;kernelbase.FlushFileBuffers;"
                     "kernel32.MoveFileExA;kernelbase.MoveFileExA;"
                     "kernel32.GetConsoleWindow;kernelbase.GetConsoleWindow;"
                     "user32.SetForegroundWindow",
                     "/f"},
                    nullptr);
        EXPECT_EQ(relay.child.exitCode, 0) << relay.out << relay.err;
        env.emplace_back("WINEDEBUG", "+relay,+loaddll");
        return runArgv({program}, &script, env);
    }

    RunFiles files(const Run& r) const { return filesIn(dir_->path(), r.out); }
};

// Runs the Linux program on the same script in a directory of its own.
RunFiles linuxRun(const std::string& script) {
    ScratchDir dir;
    test_support::ChildOptions options;
    options.argv = {kReference};
    options.cwd = dir.path();
    options.env = {{"RIDGESCAN_SIM", script}, {"RIDGESCAN_SIM_DELAY_MS", "3"}};
    const auto child = test_support::runChild(options);
    return filesIn(dir.path(), child.out);
}

TEST_F(WindowsBuild, ConsoleLinesEndInCrLf) {
    const Run r = run(std::string("finger:2x2,bad:1"));
    EXPECT_EQ(r.child.out,
              test_support::windowsLineEnds(image(2, 2) + kCalling + "Bad capture; reason: 1\n"));
    EXPECT_EQ(r.child.exitCode, 0);
}

TEST_F(WindowsBuild, SameLinesAndBytesAsTheLinuxBuild) {
    const std::string script =
        "finger:37x21,finger,truncated:9x9,nosample,finger:1x1,finger:0x3,bad:3";
    const RunFiles windows = files(run(script, {{"RIDGESCAN_SIM_DELAY_MS", "3"}}));
    const RunFiles linux = linuxRun(script);
    EXPECT_EQ(windows.out, linux.out);
    ASSERT_EQ(windows.bitmaps.size(), 4u);
    EXPECT_EQ(windows.bitmaps, linux.bitmaps);
    EXPECT_EQ(windows.raw, linux.raw);
    ASSERT_EQ(windows.records.size(), 4u);
    EXPECT_EQ(windows.records, linux.records);
    // The default finger holds gray value 10, the newline byte: it stays one byte on Windows.
    const auto finger = generated(1, 256, 360);
    ASSERT_NE(std::find(finger.begin(), finger.end(), 10), finger.end());
    EXPECT_EQ(test_support::bitmapGray(windows.bitmaps[1]), finger);
    EXPECT_EQ(windows.bitmaps[1].size(), 54u + 360 * 768);
}

// Hundreds of calls across the DLL boundary: a stack the callee cleans up wrongly, or a sample
// the program does not free, shows in the stand-in's books or ends the run early.
TEST_F(WindowsBuild, FiveHundredCyclesKeepTheBooksBalanced) {
    const Run r = run(std::string("finger:16x16*500"));
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        expected += image(16, 16);
    }
    EXPECT_EQ(r.out, expected + kCalling + kGone);
    EXPECT_TRUE(r.child.exited);
    EXPECT_EQ(r.child.exitCode, 0);
    std::string err =
        "winbio: the simulated sensor serves this run: its fingers are made up, and are no "
        "reader's (RIDGESCAN_SENSOR=sim, RIDGESCAN_SIM or RIDGESCAN_SIM_DELAY_MS asked for it)\n" +
        kSimUnitLine;
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 500u);
    for (const Capture& capture : saved) {
        err += "ridgescan: data/" + capture.path.filename().string() +
               " saved from unit 1: 16 x 16 pixels; the sample declares 500 x 500 ppi, 8-bit "
               "pixels, uncompressed\n";
    }
    EXPECT_EQ(r.err, err +
                         "winbio: books: 501 sessions opened, 501 closed; 500 samples handed "
                         "out, 500 freed; 1 unit lists handed out, 1 freed\n");
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(499, 16, 16));
}

TEST_F(WindowsBuild, NewlineBytesReachTheDumpAsSingleBytes) {
    const Run r = run(std::string("finger"));
    EXPECT_EQ(readBytes(file("rawData.bin")), generated(0, 256, 360));
}

TEST_F(WindowsBuild, OutputFilesStayOpenToOtherProcesses) {
    const Run r = runArgv({kFileProbe, "share-check", "rawData.bin"}, nullptr);
    EXPECT_EQ(r.out, "shared\n");
}

// Another process holds rawData.bin open while the program runs. Whatever sharing it allows, even
// deletion, the open file's name cannot be taken over: the path is printed, the temporary file is
// removed and the old dump stays.
TEST_F(WindowsBuild, DumpHeldOpenByAnotherProcessStaysAsItWas) {
    for (const char* share : {"none", "read-write", "all"}) {
        SCOPED_TRACE(share);
        freshDirectory();
        const std::string script = "finger:4x4";
        const Run r = runArgv({kFileProbe, "hold-run", "rawData.bin", share, kProgram}, &script);
        EXPECT_EQ(r.out, image(4, 4) + "rawData.bin\n" + kCalling + kGone);
        EXPECT_EQ(r.child.exitCode, 0);
        const auto saved = captures();
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(test_support::bitmapGray(readBytes(saved[0].path)), generated(0, 4, 4));
        EXPECT_EQ(fs::file_size(file("rawData.bin")), 0u);  // the holder made it
        EXPECT_TRUE(test_support::temporaryFilesIn(dir_->path()).empty());
    }
}

// A file held for good (an image viewer that keeps the dump open) is waited for two seconds, by
// the clock the wait is counted on, and no longer: counted here on a clock that moves only by the
// program's own pauses, so that what is measured is the program's bound, not the machine's time.
TEST_F(WindowsBuild, AFileHeldForGoodIsWaitedForTwoSecondsOfItsClock) {
    const fs::path program = fs::path(kFileProbe).parent_path() / "ridgescan_file_server.exe";
    for (const char* share : {"none", "read-write", "all"}) {
        SCOPED_TRACE(share);
        freshDirectory();
        const std::string script = "finger:4x4";
        const Run r = runArgv({kFileProbe, "hold-run", "rawData.bin", share, program.string()},
                              &script, {{"RIDGESCAN_TEST_CLOCK", "paused"}});
        EXPECT_EQ(r.out, image(4, 4) + "rawData.bin\n" + kCalling + kGone);
        std::vector<std::string> m;
        ASSERT_TRUE(test_support::regexSearch(
            r.err, R"(test: paused (\d+) times, (\d+) ms on the clock\n)", &m))
            << r.err;
        // Pauses of 1, 2, 4, 8, then 16 ms at the most, until two seconds have passed.
        const unsigned long ms = std::stoul(m[2]);
        EXPECT_GE(ms, 2000u);
        EXPECT_LE(ms, 2016u);
        EXPECT_GE(std::stoul(m[1]), 2000u / 16);
    }
}

// winbio.dll comes from the system folder only, both ways the program loads it: with the system's
// search limited to that folder (Windows 8 and later, Windows 7 with KB2533623, Wine), and by its
// full path where kernel32 cannot limit the search (an unpatched Windows 7 SP1, acted by a test
// build whose kernel32 answers so). A winbio.dll planted beside the program never runs; where the
// system has none, the session does not open, with the loader's error.
TEST_F(WindowsBuild, WinbioIsLoadedFromTheSystemFolderOnly) {
    const fs::path built = fs::path(kFileProbe).parent_path();
    struct Way {
        const char* name;
        fs::path program;
        bool unpatchedWindows7;
    };
    const Way ways[] = {{"search limited to the system folder", kProgram, false},
                        {"full path, as on an unpatched Windows 7 SP1",
                         built / "ridgescan_unpatched_win7.exe", true}};
    const std::string asked = "test: a kernel32 without AddDllDirectory\n";
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        freshDirectory();
        fs::copy_file(way.program, file("ridgescan.exe"));
        fs::copy_file(built / "planted" / "winbio.dll", file("winbio.dll"));
        const std::string script = "finger:4x4";
        const Run r = runArgv({file("ridgescan.exe").string()}, &script);
        EXPECT_EQ(r.out, image(4, 4) + kCalling + kGone) << r.err;
        EXPECT_FALSE(fs::exists(file("planted-winbio-loaded"))) << "the planted winbio.dll ran";
        EXPECT_EQ(readBytes(file("rawData.bin")), generated(0, 4, 4));
        EXPECT_EQ(r.err.find(asked) != std::string::npos, way.unpatchedWindows7) << r.err;

        // Wine's own switch for a DLL it must not load, as on a system without the framework.
        // Wine answers a missing DLL with ERROR_FILE_NOT_FOUND where Windows says
        // ERROR_MOD_NOT_FOUND. The planted one stays beside the program.
        fs::remove_all(file("data"));
        fs::remove(file("rawData.bin"));
        const Run missing =
            runArgv({file("ridgescan.exe").string()}, &script, {{"WINEDLLOVERRIDES", "winbio="}});
        EXPECT_TRUE(
            test_support::regexMatch(missing.out, std::string("WinBioOpenSession failed\\. hr = "
                                                              "0x(80070002|8007007e)\n")))
            << missing.out << missing.err;
        EXPECT_EQ(missing.child.exitCode, 0);
        EXPECT_FALSE(fs::exists(file("rawData.bin")));
        EXPECT_FALSE(fs::exists(file("planted-winbio-loaded"))) << "the planted winbio.dll ran";
    }
}

// A lab's file server and access lists as Wine does not act them, by a test build of the program
// that answers as they do (tests/windows/file_server.cpp) and tells each access list the
// program gives a file. On a share that grants "Change", which refuses any open asking for
// WRITE_DAC, every capture and dump is saved, an older dump's list left behind where it inherits
// from the folder. A dump whose list's inheritance its user turned off keeps exactly its list,
// still protected; one that inherits goes on inheriting. A dump kept private is never replaced by
// one the folder's list lets others read: where its list cannot be carried (the share refuses
// the right, or the list cannot be read or set), the dump is reported and the old one stays,
// and standard error says why. A list that cannot be read because the file system keeps none is
// no private one: the dump is replaced with what the folder gives it.
TEST_F(WindowsBuild, SavesOnAShareGrantingChangeAndCarriesTheDumpsListAsItIs) {
    const fs::path program = fs::path(kFileProbe).parent_path() / "ridgescan_file_server.exe";
    const std::string account = "S-1-5-21-1-2-3-1001";
    const std::string privateList = "D:P(A;;FA;;;" + account + ")";
    // Each of the two dumps is written over an older one, and carries its list.
    auto eachDump = [](const std::string& line) { return line + "\n" + line + "\n"; };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        bool olderDump;
        std::string listsSet;   // every list the program set, as the test build tells them
        bool dumpKept = false;  // the older dump stays, each new one reported, saying why:
        std::string why = "";
    };
    const std::string unreadable =
        "ridgescan: rawData.bin is kept as it is: its permissions cannot be read (error 5), so "
        "they may keep it private, and a new one would have this folder's instead. Let this "
        "account read its permissions, or move it away, and the next capture replaces it.\n";
    const std::string uncarried =
        "ridgescan: rawData.bin is kept as it is: its permissions keep it private (they do not "
        "inherit from the folder), and they cannot be given to a new one here (error 5: a file "
        "server's share that grants Change, not Full Control, refuses that). Move it away, or "
        "capture into a folder of your own.\n";
    const Case cases[] = {
        {"a share that grants Change", {{"RIDGESCAN_TEST_SHARE", "change"}}, false, ""},
        {"a share that grants Change, over an older dump",
         {{"RIDGESCAN_TEST_SHARE", "change"}},
         true,
         ""},
        {"a dump whose inheritance is off, its list naming one account",
         {{"RIDGESCAN_TEST_DUMP_LIST", privateList}},
         true,
         eachDump("test: list set: protected D:(A;;FA;;;" + account + ")")},
        {"a dump that inherits",
         {{"RIDGESCAN_TEST_DUMP_LIST", "D:AI(A;;FA;;;" + account + ")(A;ID;FA;;;SY)"}},
         true,
         eachDump("test: list set: inheriting D:(A;;FA;;;" + account + ")(A;ID;FA;;;SY)")},
        {"a share that grants Change, over a dump whose inheritance is off",
         {{"RIDGESCAN_TEST_SHARE", "change"}, {"RIDGESCAN_TEST_DUMP_LIST", privateList}},
         true,
         "",
         true,
         uncarried},
        {"a dump whose list cannot be read",
         {{"RIDGESCAN_TEST_DUMP_LIST", "unreadable"}},
         true,
         "",
         true,
         unreadable},
        {"a dump on a file system that keeps no lists",
         {{"RIDGESCAN_TEST_DUMP_LIST", "unsupported"}},
         true,
         ""},
        {"the same, on a share that grants Change",
         {{"RIDGESCAN_TEST_DUMP_LIST", "unsupported"}, {"RIDGESCAN_TEST_SHARE", "change"}},
         true,
         ""},
        {"a dump whose inheritance is off, where no list can be set",
         {{"RIDGESCAN_TEST_DUMP_LIST", privateList}, {"RIDGESCAN_TEST_LIST_SET", "refused"}},
         true,
         "",
         true,
         uncarried},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshDirectory();
        if (c.olderDump) {
            std::ofstream(file("rawData.bin"), std::ios::binary) << "older";
        }
        const std::string script = "finger:4x4*2";
        const Run r = runArgv({program.string()}, &script, c.env);
        const std::string dumpLine = c.dumpKept ? "rawData.bin\n" : "";
        EXPECT_EQ(r.out, image(4, 4) + dumpLine + image(4, 4) + dumpLine + kCalling + kGone)
            << r.err;
        EXPECT_EQ(linesStartingWith(r.err, "test: list set: "), c.listsSet) << r.err;
        EXPECT_EQ(linesStartingWith(r.err, "ridgescan: rawData.bin "), c.why + c.why) << r.err;
        const auto saved = captures();
        ASSERT_EQ(saved.size(), 2u);
        for (std::size_t i = 0; i < saved.size(); ++i) {
            EXPECT_EQ(test_support::bitmapGray(readBytes(saved[i].path)), generated(i, 4, 4));
        }
        if (c.dumpKept) {
            EXPECT_EQ(readBytes(file("rawData.bin")),
                      (std::vector<std::uint8_t>{'o', 'l', 'd', 'e', 'r'}));
        } else {
            EXPECT_EQ(readBytes(file("rawData.bin")), generated(1, 4, 4));
        }
        EXPECT_TRUE(test_support::temporaryFilesIn(dir_->path()).empty());
    }
}

// Virus scanners, the search indexer and sync clients open each new file for a moment without
// delete sharing, one after another. With such programs holding each new temporary, capture
// and dump, every capture is still saved under its own name and every dump replaced, with no
// path line and nothing left behind: with one hold of 300 ms per file, and with holds of 300 ms
// taking turns on each file with gaps of 20 ms, longer in all than the two seconds a program
// holding a file for good gets. A read-only dump is reported, and stays.
TEST_F(WindowsBuild, AScannerHoldingEachNewFileLosesNothing) {
    struct Holders {
        const char* name;
        int captures;
        const char* turns;
        const char* gapMs;
    };
    const Holders rows[] = {{"one scanner", 20, "1", "0"}, {"programs taking turns", 4, "8", "20"}};
    for (const Holders& row : rows) {
        SCOPED_TRACE(row.name);
        freshDirectory();
        const std::string script = "finger:16x16*" + std::to_string(row.captures);
        const Run r = runArgv({kFileProbe, "scan-run", "300", row.turns, row.gapMs, kProgram},
                              &script, {{"RIDGESCAN_SIM_DELAY_MS", "100"}});
        std::string expected;
        for (int i = 0; i < row.captures; ++i) {
            expected += image(16, 16);
        }
        EXPECT_EQ(r.out, expected + kCalling + kGone) << r.err;
        std::vector<std::string> held;
        ASSERT_TRUE(test_support::regexSearch(r.err, "scanner held (\\d+) files.*", &held))
            << r.err;
        std::printf("%s: %s\n", row.name, held[0].c_str());
        EXPECT_GE(std::stoi(held[1]), row.captures) << "the scanner held too few files to show it";
        const auto saved = captures();
        ASSERT_EQ(saved.size(), static_cast<std::size_t>(row.captures));
        for (std::size_t i = 0; i < saved.size(); ++i) {
            EXPECT_EQ(test_support::bitmapGray(readBytes(saved[i].path)), generated(i, 16, 16));
        }
        EXPECT_EQ(readBytes(file("rawData.bin")), generated(row.captures - 1, 16, 16));
        EXPECT_TRUE(test_support::temporaryFilesIn(dir_->path()).empty());
    }

    freshDirectory();
    std::ofstream(file("rawData.bin"), std::ios::binary) << "old";
    fs::permissions(file("rawData.bin"),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Run readOnly = run(std::string("finger:4x4"));
    EXPECT_EQ(readOnly.out, image(4, 4) + "rawData.bin\n" + kCalling + kGone);
    EXPECT_EQ(readBytes(file("rawData.bin")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(test_support::temporaryFilesIn(dir_->path()).empty());
}

// A small reader of the parts of a PE image the checks below need.
class PeImage {
  public:
    explicit PeImage(std::vector<std::uint8_t> bytes) : b_(std::move(bytes)) {
        pe_ = le32(b_, 0x3c);
        if (le32(b_, pe_) != 0x4550) {
            throw std::runtime_error("not a PE image");
        }
        opt_ = pe_ + 24;
        const std::size_t sections = opt_ + le16(b_, pe_ + 20);
        for (std::size_t i = 0; i < le16(b_, pe_ + 6); ++i) {
            const std::size_t s = sections + 40 * i;
            sections_.push_back({le32(b_, s + 12), le32(b_, s + 8), le32(b_, s + 20)});
        }
    }
    std::uint16_t machine() const { return le16(b_, pe_ + 4); }
    std::uint16_t magic() const { return le16(b_, opt_); }
    bool pe32Plus() const { return magic() == 0x20b; }
    std::uint16_t subsystem() const { return le16(b_, opt_ + 68); }
    std::uint16_t dllCharacteristics() const { return le16(b_, opt_ + 70); }
    std::uint64_t imageBase() const {
        return pe32Plus() ? le32(b_, opt_ + 24) | std::uint64_t{le32(b_, opt_ + 28)} << 32
                          : le32(b_, opt_ + 28);
    }
    std::uint32_t sizeOfImage() const { return le32(b_, opt_ + 56); }
    std::uint32_t directory(int index) const {
        return le32(b_, opt_ + (pe32Plus() ? 112 : 96) + 8 * index);
    }

    std::size_t offset(std::uint32_t rva) const {
        for (const Section& s : sections_) {
            if (rva >= s.rva && rva < s.rva + s.size) {
                return rva - s.rva + s.raw;
            }
        }
        throw std::runtime_error("address outside every section");
    }
    std::string text(std::uint32_t rva) const {
        return reinterpret_cast<const char*>(b_.data() + offset(rva));
    }

    // DLL name (lowercase) -> imported names; "#ordinal" for one imported by number.
    std::map<std::string, std::vector<std::string>> imports() const {
        std::map<std::string, std::vector<std::string>> result;
        const std::size_t thunkSize = pe32Plus() ? 8 : 4;
        for (std::size_t d = offset(directory(1));; d += 20) {
            const std::uint32_t nameRva = le32(b_, d + 12);
            if (nameRva == 0) {
                break;
            }
            const std::string dll = lowercase(text(nameRva));
            const std::uint32_t thunks = le32(b_, d) != 0 ? le32(b_, d) : le32(b_, d + 16);
            for (std::size_t t = offset(thunks);; t += thunkSize) {
                const std::uint32_t low = le32(b_, t);
                const std::uint32_t high = pe32Plus() ? le32(b_, t + 4) : 0;
                if (low == 0 && high == 0) {
                    break;
                }
                const bool byOrdinal = ((pe32Plus() ? high : low) & 0x80000000u) != 0;
                result[dll].push_back(byOrdinal ? "#ordinal" : text((low & 0x7fffffffu) + 2));
            }
        }
        return result;
    }

    static std::string lowercase(std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    }

    // The data of every resource of `type`, with its id.
    std::vector<std::pair<std::uint32_t, std::string>> resources(std::uint32_t type) const {
        std::vector<std::pair<std::uint32_t, std::string>> result;
        const std::size_t root = offset(directory(2));
        auto entries = [&](std::size_t dir) {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> list;
            const std::size_t count = le16(b_, dir + 12) + le16(b_, dir + 14);
            for (std::size_t i = 0; i < count; ++i) {
                list.emplace_back(le32(b_, dir + 16 + 8 * i), le32(b_, dir + 20 + 8 * i));
            }
            return list;
        };
        for (const auto& [typeId, typeDir] : entries(root)) {
            if (typeId != type) {
                continue;
            }
            for (const auto& [id, langDir] : entries(root + (typeDir & 0x7fffffffu))) {
                for (const auto& [lang, data] : entries(root + (langDir & 0x7fffffffu))) {
                    const std::size_t entry = root + data;
                    const std::size_t at = offset(le32(b_, entry));
                    result.emplace_back(
                        id, std::string(b_.begin() + static_cast<long>(at),
                                        b_.begin() + static_cast<long>(at + le32(b_, entry + 4))));
                }
            }
        }
        return result;
    }

  private:
    struct Section {
        std::uint32_t rva;
        std::uint32_t size;
        std::uint32_t raw;
    };
    std::vector<std::uint8_t> b_;
    std::size_t pe_ = 0;
    std::size_t opt_ = 0;
    std::vector<Section> sections_;
};

// The list of what the programs may need from Windows (tests/windows/windows-api.txt): for each
// DLL and function ("*" for the DLL), the first Windows that has it, and whether the program
// does without it where it is missing.
struct WindowsApi {
    struct Entry {
        std::string version;
        bool optional = false;
    };
    std::map<std::pair<std::string, std::string>, Entry> entries;

    // Oldest first; Windows 7 SP1 as installed has everything up to "7-SP1".
    static int rank(const std::string& version) {
        static const std::vector<std::string> versions = {"2000", "XP",    "XP-x64",      "Vista",
                                                          "7",    "7-SP1", "7+KB2533623", "8",
                                                          "8.1",  "10",    "10-1607",     "11"};
        const auto found = std::find(versions.begin(), versions.end(), version);
        return found == versions.end() ? -1 : static_cast<int>(found - versions.begin());
    }
    static int windows7Sp1() { return rank("7-SP1"); }

    static WindowsApi read(const fs::path& path) {
        WindowsApi api;
        std::ifstream in(path);
        if (!in) {
            throw std::runtime_error("cannot read " + path.string());
        }
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string dll;
            std::string function;
            Entry entry;
            std::string how;
            if (!(words >> dll) || dll[0] == '#') {
                continue;
            }
            if (!(words >> function >> entry.version) || rank(entry.version) < 0 ||
                ((words >> how) && how != "optional")) {
                throw std::runtime_error(path.string() + ": cannot read the line: " + line);
            }
            entry.optional = how == "optional";
            api.entries[{PeImage::lowercase(dll), function}] = entry;
        }
        return api;
    }

    // What is wrong with the program needing `function` of `dll`, or "" if nothing is: imported
    // (the program does not start without it) or looked up while it runs.
    std::string problem(const std::string& dll, const std::string& function, bool lookedUp) const {
        const std::string what = dll + " " + function + (lookedUp ? " (looked up)" : " (imported)");
        const auto found = entries.find({dll, function});
        if (found == entries.end()) {
            return what + ": not in tests/windows/windows-api.txt";
        }
        const Entry& entry = found->second;
        if (rank(entry.version) > windows7Sp1() && !(lookedUp && entry.optional)) {
            return what + ": needs Windows " + entry.version + ", which Windows 7 SP1 is not";
        }
        return "";
    }
};

// Wine's relay trace of one run of a program, as far as it shows what the program asked Windows
// for by name: the functions it looked up (DLL, name) and the DLLs it loaded, by the program's
// own code and the runtimes linked into it, not by the DLLs it loaded.
struct LookedUp {
    std::set<std::pair<std::string, std::string>> functions;
    std::set<std::string> dlls;
};

// A number as Wine's relay trace prints it: hexadecimal digits.
std::uint64_t traceNumber(const std::string& digits) {
    return std::stoull(digits, nullptr, 16);
}

// The program's own image in memory: a call whose return address, as the trace prints it, lies
// in it was made by the program (its static runtimes included), not by a DLL it loaded. Where
// the trace says where Wine loaded it (Wine 10 moves a 32-bit program that allows it away from
// its preferred base), there; else at its preferred base.
class ProgramImage {
  public:
    ProgramImage(const PeImage& pe, const std::string& trace) : base_(pe.imageBase()) {
        std::vector<std::string> m;
        std::istringstream lines(trace);
        for (std::string line; std::getline(lines, line);) {
            if (test_support::regexSearch(
                    line, R"re(:loaddll:\w+ Loaded L"[^"]*\.exe" at ([0-9A-Fa-f]+): native)re",
                    &m)) {
                base_ = traceNumber(m[1]);
                break;
            }
        }
        end_ = base_ + pe.sizeOfImage();
    }
    bool made(const std::string& ret) const {
        const std::uint64_t at = traceNumber(ret);
        return at >= base_ && at < end_;
    }

  private:
    std::uint64_t base_;
    std::uint64_t end_ = 0;
};

LookedUp lookedUpIn(const std::string& trace, const ProgramImage& program) {
    std::map<std::uint64_t, std::string> modules;  // base address -> DLL name
    LookedUp result;
    std::istringstream lines(trace);
    std::string line;
    std::vector<std::string> m;
    while (std::getline(lines, line)) {
        if (test_support::regexSearch(
                line, R"re(module=([0-9A-Fa-f]+) L"([^"]+)",reason=PROCESS_ATTACH)re", &m)) {
            modules[traceNumber(m[1])] = PeImage::lowercase(m[2]);
        } else if (
            test_support::regexSearch(
                line,
                R"re(Call KERNEL(?:32|BASE)\.GetProcAddress\(([0-9a-f]+),[0-9a-f]+(?: "([^"]*)")?\) ret=([0-9a-f]+))re",
                &m)) {
            if (program.made(m[3])) {
                const auto module = modules.find(traceNumber(m[1]));
                result.functions.insert(
                    {module != modules.end() ? module->second : "a module at 0x" + m[1],
                     m[2].empty() ? "#ordinal" : m[2]});
            }
        } else if (
            test_support::regexSearch(
                line,
                R"re(Call KERNEL(?:32|BASE)\.LoadLibrary\w*\([0-9a-f]+ L?"([^"]*)".*\) ret=([0-9a-f]+))re",
                &m)) {
            if (program.made(m[2])) {
                const std::string path = m[1];
                const auto slash = path.find_last_of("\\/");
                result.dlls.insert(
                    PeImage::lowercase(slash == std::string::npos ? path : path.substr(slash + 1)));
            }
        }
    }
    return result;
}

// What Windows must have for the program to start and to run: every DLL and function it imports,
// and every function it looks up by name and DLL it loads while it runs (Wine's relay trace of
// those calls from the program's own image), each against the list. Anything not listed, or
// listed as newer than Windows 7 SP1 (unless looked up, and marked as one the program does
// without), is named.
TEST_F(WindowsBuild, NeedsNothingThatWindows7Lacks) {
    const WindowsApi api = WindowsApi::read(RIDGESCAN_WINDOWS_API_LIST);
    const PeImage pe(readBytes(kProgram));
    std::vector<std::string> problems;
    auto check = [&](const std::string& dll, const std::string& function, bool lookedUp) {
        const std::string problem = api.problem(dll, function, lookedUp);
        if (!problem.empty()) {
            problems.push_back(problem);
        }
    };
    for (const auto& [dll, names] : pe.imports()) {
        check(dll, "*", false);
        for (const std::string& name : names) {
            check(dll, name, false);
        }
    }

    const Run r = traced(std::string("finger:4x4"));
    ASSERT_EQ(r.out, image(4, 4) + kCalling + kGone) << r.err;
    const LookedUp seen = lookedUpIn(r.err, ProgramImage(pe, r.err));
    // The trace shows the program's own lookups, or it shows nothing at all.
    ASSERT_EQ(seen.dlls.count("winbio.dll"), 1u) << r.err;
    ASSERT_EQ(seen.functions.count({"winbio.dll", "WinBioOpenSession"}), 1u) << r.err;
    for (const std::string& dll : seen.dlls) {
        check(dll, "*", true);
    }
    std::string seenText;
    for (const auto& [dll, function] : seen.functions) {
        check(dll, function, true);
        seenText += " " + dll + " " + function;
    }
    std::printf("looked up while running:%s\n", seenText.c_str());
    EXPECT_TRUE(problems.empty()) << [&] {
        std::string all;
        for (const std::string& problem : problems) {
            all += problem + "\n";
        }
        return all;
    }();
}

// What the program asked Windows for when it wrote its files, read from a relay trace: each new
// file's path and the rights asked for it, its writes and flushes, and the moves.
struct FileCalls {
    struct Created {
        std::string path;
        std::uint32_t access = 0;
        std::size_t lastWrite = 0;  // the call's number in the trace; 0: none
        std::size_t lastFlush = 0;
    };
    struct Moved {
        std::string from;
        std::string to;
        std::uint32_t flags = 0;
        std::size_t at = 0;
    };
    std::map<std::string, Created> byPath;
    std::vector<Moved> moves;
};

FileCalls fileCallsIn(const std::string& trace, const ProgramImage& program) {
    FileCalls calls;
    std::istringstream lines(trace);
    std::string line;
    std::vector<std::string> m;
    std::optional<FileCalls::Created> creating;  // a CreateFileA of the program's, until its Ret
    std::map<std::string, std::string> open;     // handle, as the trace prints it -> path
    std::size_t number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (test_support::regexSearch(
                line,
                R"re(Call KERNEL(?:32|BASE)\.CreateFileA\([0-9a-f]+ "([^"]*)",([0-9a-f]+),[0-9a-f]+,[0-9a-f]+,([0-9a-f]+),[0-9a-f]+,[0-9a-f]+\) ret=([0-9a-f]+))re",
                &m)) {
            // A DWORD argument is the low half of its register in a 64-bit trace; the high half
            // holds whatever the register held before.
            if (program.made(m[4]) &&
                static_cast<std::uint32_t>(traceNumber(m[3])) == CREATE_NEW_DISPOSITION) {
                creating = FileCalls::Created{m[1], static_cast<std::uint32_t>(traceNumber(m[2]))};
            }
        } else if (
            test_support::regexSearch(
                line,
                R"re(Ret  KERNEL(?:32|BASE)\.CreateFileA\(\) retval=([0-9a-f]+) ret=([0-9a-f]+))re",
                &m)) {
            if (creating && program.made(m[2])) {
                open[m[1]] = creating->path;  // a handle's value is used again once closed
                calls.byPath[creating->path] = *creating;
                creating.reset();
            }
        } else if (
            test_support::regexSearch(
                line,
                R"re(Call KERNEL(?:32|BASE)\.(WriteFile|FlushFileBuffers)\(([0-9a-f]+)[,)].* ret=([0-9a-f]+))re",
                &m)) {
            if (program.made(m[3]) && open.count(m[2]) != 0) {
                FileCalls::Created& file = calls.byPath[open[m[2]]];
                (m[1] == "WriteFile" ? file.lastWrite : file.lastFlush) = number;
            }
        } else if (
            test_support::regexSearch(
                line,
                R"re(Call KERNEL(?:32|BASE)\.MoveFileExA\([0-9a-f]+ "([^"]*)",[0-9a-f]+ "([^"]*)",([0-9a-f]+)\) ret=([0-9a-f]+))re",
                &m)) {
            if (program.made(m[4])) {
                calls.moves.push_back(
                    {m[1], m[2], static_cast<std::uint32_t>(traceNumber(m[3])), number});
            }
        }
    }
    return calls;
}

// Saved for good, and asking for no right a save does not need: every file is flushed after its
// last write and before its move, every move is write-through, so that a power cut keeps each
// capture once its next prompt is out. A capture, or a dump with no older dump to take an access
// list from, is opened without WRITE_DAC or WRITE_OWNER, which a file server's share granting
// "Change" refuses (Wine refuses no right, so the trace shows what the program asks for).
TEST_F(WindowsBuild, EachFileIsFlushedAndMovedWriteThroughAskingNoRightItNeedsNot) {
    const PeImage pe(readBytes(kProgram));
    const Run r = traced(std::string("finger:4x4*3"));
    ASSERT_EQ(r.out, image(4, 4) + image(4, 4) + image(4, 4) + kCalling + kGone) << r.err;
    const FileCalls calls = fileCallsIn(r.err, ProgramImage(pe, r.err));
    std::size_t captures = 0;
    std::size_t dumps = 0;
    std::size_t records = 0;
    for (const FileCalls::Moved& move : calls.moves) {
        SCOPED_TRACE(move.from + " -> " + move.to);
        EXPECT_NE(move.flags & MOVEFILE_WRITE_THROUGH_FLAG, 0u) << "not a write-through move";
        const auto created = calls.byPath.find(move.from);
        ASSERT_NE(created, calls.byPath.end()) << "moved a file the trace did not see made";
        const FileCalls::Created& file = created->second;
        EXPECT_GT(file.lastWrite, 0u) << "never written";
        EXPECT_GT(file.lastFlush, file.lastWrite) << "not flushed after its last write";
        EXPECT_LT(file.lastFlush, move.at) << "not flushed before its move";
        const bool dump = move.to == "rawData.bin";
        const bool record = move.to.starts_with("records/");
        const bool firstDump = dump && dumps == 0;
        captures += dump || record ? 0 : 1;
        dumps += dump ? 1 : 0;
        records += record ? 1 : 0;
        if (!dump || firstDump) {
            EXPECT_EQ(file.access & (WRITE_DAC_RIGHT | WRITE_OWNER_RIGHT), 0u)
                << std::hex << "asked for 0x" << file.access;
        }
    }
    // The trace shows the program's files, or it shows nothing at all.
    EXPECT_EQ(captures, 3u) << r.err.substr(0, 4000);
    EXPECT_EQ(dumps, 3u);
    EXPECT_EQ(records, 3u);
}

// What the program asked for, in order, as far as focus goes: "focus WINDOW" for each
// SetForegroundWindow, "file" for each new file of its own, read from a relay trace; and the
// windows GetConsoleWindow answered it.
struct FocusCalls {
    std::vector<std::string> order;
    std::vector<std::string> consoleWindows;
};

FocusCalls focusCallsIn(const std::string& trace, const ProgramImage& program) {
    FocusCalls calls;
    std::istringstream lines(trace);
    std::vector<std::string> m;
    for (std::string line; std::getline(lines, line);) {
        if (test_support::regexSearch(
                line, R"re(Call user32\.SetForegroundWindow\(([0-9a-f]+)\) ret=([0-9a-f]+))re",
                &m)) {
            if (program.made(m[2])) {
                calls.order.push_back("focus " + std::to_string(traceNumber(m[1])));
            }
        } else if (
            test_support::regexSearch(
                line,
                R"re(Ret  KERNEL(?:32|BASE)\.GetConsoleWindow\(\) retval=([0-9a-f]+) ret=([0-9a-f]+))re",
                &m)) {
            if (program.made(m[2])) {
                calls.consoleWindows.push_back(std::to_string(traceNumber(m[1])));
            }
        } else if (
            test_support::regexSearch(
                line,
                R"re(Call KERNEL(?:32|BASE)\.CreateFileA\([0-9a-f]+ "[^"]*~rs[^"]*",.* ret=([0-9a-f]+))re",
                &m)) {
            if (program.made(m[1])) {
                calls.order.push_back("file");
            }
        }
    }
    return calls;
}

// The biometric framework gives the system pool's sensor to the session whose window has the
// focus: before each capture (each one's files come after it) the program brings its console
// window to the front with what GetConsoleWindow answered, and where it has none (Wine gives a
// program started by the tests none), it calls nothing. A test build answers for the console
// window, which user32 is then asked to bring to the front, and for which window is in front.
TEST_F(WindowsBuild, BringsItsConsoleWindowToTheFrontAndSaysWhenItCannot) {
    const std::string consoleBuild =
        (fs::path(kFileProbe).parent_path() / "ridgescan_console_window.exe").string();
    const std::string script = "finger:4x4*3";
    // Three captures and the failed one after them.
    // Each capture's three files: its bitmap, the dump, its record.
    const std::vector<std::string> inFront = {
        "focus 672", "file",      "file", "file", "focus 672", "file",     "file",
        "file",      "focus 672", "file", "file", "file",      "focus 672"};
    {
        SCOPED_TRACE("in a console window of its own");
        const Run r = traced(script, consoleBuild, {{"RIDGESCAN_TEST_CONSOLE_WINDOW", "2a0"}});
        ASSERT_EQ(r.out, image(4, 4) + image(4, 4) + image(4, 4) + kCalling + kGone) << r.err;
        const FocusCalls calls =
            focusCallsIn(r.err, ProgramImage(PeImage(readBytes(consoleBuild)), r.err));
        EXPECT_EQ(calls.order, inFront);
    }
    // Where Windows keeps another window in front, or the window is a pseudo-console's hidden
    // one, the user is told before each capture waits; standard output stays as it is.
    const std::string click = test_support::kFocusElsewhereLine;
    const std::string classic = test_support::kHiddenConsoleLine;
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        std::string line;
    } answers[] = {
        {"in front", {{"RIDGESCAN_TEST_FOREGROUND_WINDOW", "2a0"}}, ""},
        {"brought to the front, the foreground not switched yet",
         {{"RIDGESCAN_TEST_FOREGROUND_GRANTED", "1"}, {"RIDGESCAN_TEST_FOREGROUND_WINDOW", "3b0"}},
         ""},
        {"another window in front", {{"RIDGESCAN_TEST_FOREGROUND_WINDOW", "3b0"}}, click},
        {"a pseudo-console's hidden window", {{"RIDGESCAN_TEST_CONSOLE_HIDDEN", "1"}}, classic},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.name);
        freshDirectory();
        auto env = answer.env;
        env.emplace_back("RIDGESCAN_TEST_CONSOLE_WINDOW", "2a0");
        const Run r = runArgv({consoleBuild}, &script, env);
        EXPECT_EQ(r.out, image(4, 4) + image(4, 4) + image(4, 4) + kCalling + kGone);
        // The units, and what became of each capture, are said too: not looked at here.
        std::string focusLines = r.err;
        for (const char* said : {"ridgescan: unit ", "ridgescan: data/"}) {
            for (std::size_t at; (at = focusLines.find(said)) != std::string::npos;) {
                focusLines.erase(at, focusLines.find('\n', at) + 1 - at);
            }
        }
        EXPECT_EQ(linesStartingWith(focusLines, "ridgescan: "),
                  answer.line + answer.line + answer.line + answer.line)
            << r.err;
    }
    {
        SCOPED_TRACE("with no console window");
        freshDirectory();
        const Run r = traced(script);
        ASSERT_EQ(r.out, image(4, 4) + image(4, 4) + image(4, 4) + kCalling + kGone) << r.err;
        const FocusCalls calls =
            focusCallsIn(r.err, ProgramImage(PeImage(readBytes(kProgram)), r.err));
        EXPECT_EQ(calls.consoleWindows, std::vector<std::string>(4, "0"));
        EXPECT_EQ(calls.order, (std::vector<std::string>(9, "file")));
    }
}

TEST(ThirtyTwoBitProgram, IsAnElevatedConsoleProgramThatNeedsOnlySystemDlls) {
    const PeImage pe(readBytes(kPe32));
    EXPECT_EQ(pe.machine(), 0x14c);  // i386
    EXPECT_EQ(pe.magic(), 0x10b);    // PE32
    EXPECT_EQ(pe.subsystem(), 3);    // console

    // Only KnownDLLs, which Windows takes from the system whatever lies beside the program;
    // winbio.dll is loaded from the system folder at run time, never imported.
    const auto imports = pe.imports();
    const std::set<std::string> knownDlls = {"kernel32.dll", "msvcrt.dll", "user32.dll",
                                             "advapi32.dll"};
    for (const auto& [dll, names] : imports) {
        EXPECT_EQ(knownDlls.count(dll), 1u) << dll << " is not a KnownDLL";
    }
    // Randomized base, no execution of data, terminal-server aware.
    EXPECT_EQ(pe.dllCharacteristics() & 0x8140, 0x8140) << std::hex << pe.dllCharacteristics();

    const auto manifests = pe.resources(24);
    ASSERT_EQ(manifests.size(), 1u) << "exactly one manifest";
    EXPECT_EQ(manifests[0].first, 1u);
    const std::string elevation(
        R"(<requestedExecutionLevel\s+level="requireAdministrator"\s+uiAccess="false"\s*/>)");
    EXPECT_TRUE(test_support::regexSearch(manifests[0].second, elevation)) << manifests[0].second;
    // Windows 10 and 11 among the versions it names, so that they apply no shims.
    EXPECT_NE(
        manifests[0].second.find(R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"),
        std::string::npos);

    const auto versions = pe.resources(16);
    ASSERT_EQ(versions.size(), 1u);
    auto utf16 = [](const std::string& s) {
        std::string wide;
        for (char c : s) {
            wide += c;
            wide += '\0';
        }
        return wide;
    };
    EXPECT_NE(versions[0].second.find(utf16("ProductName")), std::string::npos);
    EXPECT_NE(versions[0].second.find(utf16("ridgescan")), std::string::npos);
}

}  // namespace
