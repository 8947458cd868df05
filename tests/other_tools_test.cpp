// The data-set guide's blocks, run as the guide gives them on captures of the program's: the
// manifest made from the captures' records, the PNGs of ImageMagick and Pillow, the raw files for
// NBIS, and, where NIST's tools are here (they are no Debian package), NFIQ 2, WSQ and NFIQ 1
// themselves, on captures of the simulated sensor and of the recorded real readers. What each
// tool makes of the files is checked as the guide says it; no score is judged (nfiq2's model is
// a stand-in), only whether one was given.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e_config.h"
#include "tests/e2e_fixture.h"
#include "tests/test_support.h"
#ifdef RIDGESCAN_TOOLS_RECORDINGS
#include "tests/recording_support.h"
#include "tests/virtual_sensor.h"
#endif

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// The guide's blocks by what they do; the lines it quotes from the program are no block to run.
struct Guide {
    std::string exportCommand, manifest, imageMagick, pillow, nfiq2, rawExport, cwsq, dwsq, nfiq1;
};

Guide guide() {
    Guide found;
    std::vector<std::string> unknown;
    for (const std::string& block : test_support::indentedBlocks(RIDGESCAN_DATA_SETS_GUIDE)) {
        const auto has = [&block](const char* text) {
            return block.find(text) != std::string::npos;
        };
        std::string* slot = nullptr;
        if (block.starts_with("ridgescan: ") || block.starts_with("ridgescan-export: ")) {
            continue;
        }
        if (block.starts_with("ridgescan-export ")) {
            slot = &found.exportCommand;
        } else if (has("> manifest.csv")) {
            slot = &found.manifest;
        } else if (block.starts_with("mkdir -p png")) {
            slot = &found.imageMagick;
        } else if (has("from PIL import")) {
            slot = &found.pillow;
        } else if (block.starts_with("nfiq2 ")) {
            slot = &found.nfiq2;
        } else if (block.starts_with("mkdir -p raw")) {
            slot = &found.rawExport;
        } else if (has("cwsq ")) {
            slot = &found.cwsq;
        } else if (has("dwsq ")) {
            slot = &found.dwsq;
        } else if (has("nfiq \"$png\"")) {
            slot = &found.nfiq1;
        }
        if (slot == nullptr || !slot->empty()) {
            unknown.push_back(block);
        } else {
            *slot = block;
        }
    }
    EXPECT_TRUE(unknown.empty()) << "blocks this test does not run: " << unknown.front();
    for (const std::string* block :
         {&found.exportCommand, &found.manifest, &found.imageMagick, &found.pillow, &found.nfiq2,
          &found.rawExport, &found.cwsq, &found.dwsq, &found.nfiq1}) {
        EXPECT_FALSE(block->empty()) << "a block of the guide is gone";
    }
    return found;
}

struct Png {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;
    int colorType = -1;
    png_uint_32 xPerMetre = 0;
    png_uint_32 yPerMetre = 0;
    int unit = -1;
    std::vector<std::uint8_t> rows;  // from the top
};

// Reads the PNG in `file` into `png`: what its header says, and its rows where it is 8-bit gray.
// False where libpng cannot read it.
bool readPngFrom(FILE* file, Png& png) {
    png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(reader);
    if (setjmp(png_jmpbuf(reader)) != 0) {  // NOLINT(cert-err52-cpp): libpng's error path
        png_destroy_read_struct(&reader, &info, nullptr);
        return false;
    }
    png_init_io(reader, file);
    png_read_info(reader, info);
    png.width = png_get_image_width(reader, info);
    png.height = png_get_image_height(reader, info);
    png.bitDepth = png_get_bit_depth(reader, info);
    png.colorType = png_get_color_type(reader, info);
    png_get_pHYs(reader, info, &png.xPerMetre, &png.yPerMetre, &png.unit);
    if (png.bitDepth == 8 && png.colorType == PNG_COLOR_TYPE_GRAY) {
        png.rows.resize(std::size_t{png.width} * png.height);
        for (std::uint32_t y = 0; y < png.height; ++y) {
            png_read_row(reader, png.rows.data() + std::size_t{y} * png.width, nullptr);
        }
    }
    png_destroy_read_struct(&reader, &info, nullptr);
    return true;
}

Png readPng(const fs::path& path) {
    Png png;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "no " << path;
        return png;
    }
    if (!readPngFrom(file, png)) {
        ADD_FAILURE() << "libpng cannot read " << path;
    }
    std::fclose(file);
    return png;
}

// A density in pixels per inch as a PNG's pHYs holds it, in pixels per metre.
png_uint_32 perMetre(unsigned ppi) {
    return static_cast<png_uint_32>(ppi / 0.0254 + 0.5);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A CSV file's rows, each split at its commas, quoted fields read as one with their doubled
// quotes undone.
std::vector<std::vector<std::string>> csvRows(const fs::path& path) {
    const auto bytes = test_support::readBytes(path);
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : linesOf(std::string(bytes.begin(), bytes.end()))) {
        std::vector<std::string> fields(1);
        bool quoted = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ',' && !quoted) {
                fields.emplace_back();
            } else {
                fields.back() += c;
            }
        }
        rows.push_back(fields);
    }
    return rows;
}

// What a capture is, for the checks: its bitmap, its pixels, and the density the guide's blocks
// must mark it with.
struct Expected {
    fs::path bitmap;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<std::uint8_t> pixels;
    std::string ppi;         // the manifest's: empty where none is declared
    unsigned markedPpi = 0;  // what the PNGs and the raw files are marked with
    std::string name;        // the reader's recording, for those of real readers
};

const std::vector<std::string> kManifestHeader = {"file",
                                                  "time",
                                                  "unit",
                                                  "width",
                                                  "height",
                                                  "ppi",
                                                  "density",
                                                  "depth",
                                                  "compression",
                                                  "note",
                                                  "device instance id",
                                                  "manufacturer",
                                                  "model",
                                                  "serial number",
                                                  "sensor",
                                                  "computer"};

class DataSetGuide : public EndToEnd {
  protected:
#ifdef RIDGESCAN_TOOLS_RECORDINGS
    void captureRecordings(std::size_t before, std::vector<Expected>& expected,
                           std::vector<std::vector<std::string>>& readers);
#endif
    // Runs a block of the guide in the scratch folder as a user's shell would, with Debian's own
    // python3 and ImageMagick ahead of anything else on the PATH, and `tools` (NIST's) after them;
    // `ahead` (the build's ridgescan-export) comes before them all.
    test_support::ChildResult runBlock(const std::string& block, const std::string& tools = "",
                                       const std::string& ahead = "") {
        test_support::ChildOptions options;
        options.argv = {"/bin/bash", "-e", "-c", block};
        options.cwd = dir_->path();
        const char* path = std::getenv("PATH");
        options.env = {{"PATH", (ahead.empty() ? "" : ahead + ":") + "/usr/bin:/bin" +
                                    (tools.empty() ? "" : ":" + tools) +
                                    (path != nullptr ? ":" : "") + (path != nullptr ? path : "")}};
        return test_support::runChild(options);
    }

    // The program's run of `script`.
    std::vector<Capture> capture(const std::string& script) {
        const Run r = run(script);
        EXPECT_EQ(r.child.exitCode, 0) << r.err;
        return captures();
    }

    // Checks the manifest against the bitmaps on the disk: one row per capture, in the order
    // they were taken, each with its file, its time, its unit, its size, its density, a note
    // where it holds no image, and its reader (`reader`: instance id, manufacturer, model,
    // serial number, sensor) as its record gives them, and the run's computer.
    void checkManifest(const std::vector<Expected>& expected,
                       const std::vector<std::string>& reader) {
        const auto rows = csvRows(file("manifest.csv"));
        ASSERT_EQ(rows.size(), expected.size() + 1) << "a row for each bitmap, and the header";
        EXPECT_EQ(rows[0], kManifestHeader);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto& row = rows[i + 1];
            SCOPED_TRACE(expected[i].bitmap.filename().string());
            ASSERT_EQ(row.size(), kManifestHeader.size());
            EXPECT_EQ(dir_->path() / row[0], expected[i].bitmap);
            EXPECT_TRUE(fs::exists(dir_->path() / row[0]));
            // The time its name gives, as ISO 8601 in UTC.
            std::vector<std::string> m;
            ASSERT_TRUE(test_support::regexMatch(
                expected[i].bitmap.filename().string(),
                R"(ridgeScan_(\d+)\.(\d+)\.(\d+)\.(\d+)\.(\d+)\.(\d+)\.(\d+)(-\d+)?\.bmp)", &m));
            char time[40];
            std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", std::stoi(m[1]),
                          std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]),
                          std::stoi(m[6]), std::stoi(m[7]));
            EXPECT_EQ(row[1], time);
            EXPECT_EQ(row[2], "1");
            const auto bitmap = test_support::readBytes(expected[i].bitmap);
            EXPECT_EQ(row[3], std::to_string(test_support::le32(bitmap, 18)));
            EXPECT_EQ(row[4], std::to_string(test_support::le32(bitmap, 22)));
            EXPECT_EQ(row[5], expected[i].ppi);
            EXPECT_EQ(row[7], "8");
            EXPECT_EQ(row[8], "uncompressed");
            EXPECT_EQ(row[9], expected[i].width == 0 || expected[i].height == 0
                                  ? "0 x 0 pixels: no image"
                                  : "");
            EXPECT_EQ(std::vector<std::string>(row.begin() + 10, row.begin() + 15), reader);
            EXPECT_FALSE(row[15].empty()) << "no computer";
        }
    }

    // Checks the PNGs a block made: each 8-bit gray, upright, at its density; none of a 0 x 0
    // capture, which the block names instead.
    void checkPngs(const std::vector<Expected>& expected, const std::string& said) {
        for (const Expected& capture : expected) {
            const fs::path png = file("png") / (capture.bitmap.stem().string() + ".png");
            SCOPED_TRACE(png.string());
            if (capture.width == 0 || capture.height == 0) {
                EXPECT_FALSE(fs::exists(png));
                EXPECT_NE(said.find("data/" + capture.bitmap.filename().string() +
                                    ": 0 x 0 pixels: no image, skipped"),
                          std::string::npos)
                    << said;
                continue;
            }
            const Png read = readPng(png);
            EXPECT_EQ(read.width, capture.width);
            EXPECT_EQ(read.height, capture.height);
            EXPECT_EQ(read.bitDepth, 8);
            EXPECT_EQ(read.colorType, PNG_COLOR_TYPE_GRAY);
            EXPECT_EQ(read.unit, PNG_RESOLUTION_METER);
            EXPECT_EQ(read.xPerMetre, perMetre(capture.markedPpi));
            EXPECT_EQ(read.yPerMetre, perMetre(capture.markedPpi));
            // The sensor's rows, first row at the top, as the capture's pixels were.
            EXPECT_TRUE(read.rows == capture.pixels) << "not the capture's pixels, upright";
        }
    }

    // Checks the raw files: the bitmap's rows in the sensor's order, and its size and density
    // beside them.
    void checkRawFiles(const std::vector<Expected>& expected) {
        for (const Expected& capture : expected) {
            const fs::path raw = file("raw") / (capture.bitmap.stem().string() + ".raw");
            SCOPED_TRACE(raw.string());
            if (capture.width == 0 || capture.height == 0) {
                EXPECT_FALSE(fs::exists(raw));
                continue;
            }
            EXPECT_TRUE(test_support::readBytes(raw) ==
                        test_support::bitmapGray(test_support::readBytes(capture.bitmap)));
            EXPECT_TRUE(test_support::readBytes(raw) == capture.pixels);
            const auto size = test_support::readBytes(fs::path(raw).replace_extension(".size"));
            EXPECT_EQ(std::string(size.begin(), size.end()),
                      std::to_string(capture.width) + " " + std::to_string(capture.height) + " " +
                          std::to_string(capture.markedPpi) + "\n");
        }
    }
};

// Captures of the simulated sensor, of every kind the blocks treat apart: a finger whose bitmap
// rows are padded, a blank one (one gray value, which ImageMagick would write as a 1-bit PNG), a
// 0 x 0 one, one at 1000 ppi, one declared in pixels per centimetre, and one that declares no
// density.
const char* const kSimScript =
    "finger:37x21,blank:300x400,finger:0x0,finger:300x400,finger:256x360/1000ppi,"
    "finger:64x48/197ppcm,finger:40x30/0ppi";

std::vector<Expected> simExpected(const std::vector<Capture>& saved) {
    struct Kind {
        std::uint16_t width, height;
        std::optional<std::uint64_t> swipe;  // none for the blank one
        const char* ppi;
        unsigned marked;
    };
    const Kind kinds[] = {{37, 21, 0, "500", 500},     {300, 400, {}, "500", 500},
                          {0, 0, 1, "500", 500},       {300, 400, 2, "500", 500},
                          {256, 360, 3, "1000", 1000}, {64, 48, 4, "500", 500},
                          {40, 30, 5, "", 500}};
    std::vector<Expected> expected;
    for (std::size_t i = 0; i < saved.size() && i < std::size(kinds); ++i) {
        const Kind& k = kinds[i];
        Expected e;
        e.bitmap = saved[i].path;
        e.width = k.width;
        e.height = k.height;
        e.pixels = k.swipe ? generated(*k.swipe, k.width, k.height)
                           : std::vector<std::uint8_t>(std::size_t{k.width} * k.height, 0xff);
        e.ppi = k.ppi;
        e.markedPpi = k.marked;
        expected.push_back(std::move(e));
    }
    return expected;
}

// What the simulated sensor's unit is, as its records give it.
const std::vector<std::string> kSimReader = {"RIDGESCAN\\SIMULATED", "ridgescan",
                                             "simulated sensor", "", "swipe"};

// Every block that Debian's packages run, as the guide gives it: the manifest ties each bitmap to
// its time, unit, density and reader; both PNG blocks make 8-bit gray PNGs, upright, at each
// capture's density, and name the 0 x 0 capture instead of stopping there; the raw export gives
// each capture's pixels in the sensor's order with its size and density.
TEST_F(DataSetGuide, DebiansToolsRunEveryBlockAsWritten) {
    const Guide blocks = guide();
    const auto saved = capture(kSimScript);
    ASSERT_EQ(saved.size(), 7u);
    const auto expected = simExpected(saved);

    const auto manifest = runBlock(blocks.manifest);
    ASSERT_EQ(manifest.exitCode, 0) << manifest.err;
    checkManifest(expected, kSimReader);

    for (const std::string* block : {&blocks.imageMagick, &blocks.pillow}) {
        SCOPED_TRACE(*block);
        fs::remove_all(file("png"));
        const auto made = runBlock(*block);
        ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
        checkPngs(expected, made.out);
    }
    const auto exported = runBlock(blocks.rawExport);
    ASSERT_EQ(exported.exitCode, 0) << exported.out << exported.err;
    checkRawFiles(expected);
}

// A folder the manifest must read as it is: records of two runs on two computers with readers
// of their own (a comma and a letter beyond ASCII in one's model), a numbered name, a capture
// declared 16-bit, a bitmap without its record (a stop cut its save off) and a record without
// its bitmap. Each row in capture order, as the names' times give it, and what each lacks named.
TEST_F(DataSetGuide, TheManifestReadsEachRecordAndNamesWhatHasNone) {
    fs::create_directory(file("data"));
    fs::create_directory(file("records"));
    const auto bitmap = [&](const std::string& stem) {
        test_support::writeBytes(file("data") / (stem + ".bmp"),
                                 test_support::bitmapFile(std::vector<std::uint8_t>(12, 7), 4, 3));
    };
    const auto record = [&](const std::string& stem, const nlohmann::json& density, int depth,
                            const std::string& compression, const nlohmann::json& unit,
                            const std::string& computer) {
        const nlohmann::json r = {
            {"file", "data/" + stem + ".bmp"},
            {"time", "2026-12-15T09:00:00.000Z"},
            {"width", 4},
            {"height", 3},
            {"density", density},
            {"pixel_depth", depth},
            {"compression", compression},
            {"finger_images", 1},
            {"views", 1},
            {"dump", true},
            {"unit", unit},
            {"run",
             {{"started", "2026-12-15T08:59:00.000Z"}, {"computer", computer}, {"process", 7}}},
            {"program", "ridgescan 1.0.0"}};
        std::ofstream(file("records") / (stem + ".json"), std::ios::binary) << r.dump(2) << "\n";
    };
    const nlohmann::json second = {{"id", 2},
                                   {"device_instance_id", "USB\\VID_08FF&PID_5731\\3-1.1.4"},
                                   {"model", "Second, a M\u00fcller reader"},
                                   {"sensor", "touch"}};
    const nlohmann::json first = {{"id", 1}, {"manufacturer", "Acme"}, {"serial_number", "S1"}};
    bitmap("ridgeScan_2026.12.15.9.0.15.733");
    record("ridgeScan_2026.12.15.9.0.15.733", {{"declared", "512 x 508 ppi"}, {"ppi", {512, 508}}},
           8, "uncompressed", second, "LAB-PC-3");
    bitmap("ridgeScan_2026.12.15.9.0.16.1");  // its save was cut off before its record
    bitmap("ridgeScan_2026.12.15.9.0.17.5");
    record("ridgeScan_2026.12.15.9.0.17.5", {{"declared", "500 x 500 ppi"}, {"ppi", {500, 500}}},
           16, "uncompressed", first, "LAB-PC-4");
    bitmap("ridgeScan_2026.12.15.9.0.17.5-2");
    record("ridgeScan_2026.12.15.9.0.17.5-2",
           {{"declared", "118 x 197 pixels per cm (300 x 500 ppi)"}, {"ppi", {300, 500}}}, 8,
           "uncompressed", first, "LAB-PC-4");
    record("ridgeScan_2026.12.15.9.0.18.0", {{"declared", "no density (0)"}, {"ppi", nullptr}}, 8,
           "uncompressed", first, "LAB-PC-4");  // its bitmap is gone
    const auto made = runBlock(guide().manifest);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto rows = csvRows(file("manifest.csv"));
    using Row = std::vector<std::string>;
    const std::vector<Row> expected = {
        kManifestHeader,
        {"data/ridgeScan_2026.12.15.9.0.15.733.bmp", "2026-12-15T09:00:00.000Z", "2", "4", "3",
         "512x508", "512 x 508 ppi", "8", "uncompressed", "", "USB\\VID_08FF&PID_5731\\3-1.1.4", "",
         "Second, a M\u00fcller reader", "", "touch", "LAB-PC-3"},
        {"data/ridgeScan_2026.12.15.9.0.16.1.bmp", "", "", "", "", "", "", "", "",
         "no record: stopped or cut off during its save", "", "", "", "", "", ""},
        {"data/ridgeScan_2026.12.15.9.0.17.5.bmp", "2026-12-15T09:00:00.000Z", "1", "4", "3", "500",
         "500 x 500 ppi", "16", "uncompressed",
         "not its image: ridgescan saves only uncompressed 8-bit images", "", "Acme", "", "S1", "",
         "LAB-PC-4"},
        {"data/ridgeScan_2026.12.15.9.0.17.5-2.bmp", "2026-12-15T09:00:00.000Z", "1", "4", "3",
         "300x500", "118 x 197 pixels per cm (300 x 500 ppi)", "8", "uncompressed", "", "", "Acme",
         "", "S1", "", "LAB-PC-4"},
        {"data/ridgeScan_2026.12.15.9.0.18.0.bmp", "", "", "", "", "", "", "", "",
         "a record without its bitmap", "", "", "", "", "", ""},
    };
    EXPECT_EQ(rows, expected);
}

// The running guide's loop that starts the program again after a rejected swipe, run as written
// with the program on the PATH, each run taking a finger and then a rejected swipe: Ctrl+C
// (SIGINT to the loop's process group, as a terminal sends it) while the second run saves its
// capture (held by the output shim at its first write) ends the loop once that capture is out,
// and the session log holds every line the runs showed, the second run's too; every bitmap has
// its record, and its line in the log of standard error.
TEST_F(DataSetGuide, TheRestartLoopKeepsEveryLineWhenCtrlCEndsIt) {
    std::string loop;
    for (const std::string& block : test_support::indentedBlocks(RIDGESCAN_RUNNING_GUIDE)) {
        loop = block.starts_with("while :; do") ? block : loop;
    }
    ASSERT_FALSE(loop.empty()) << "the running guide has no loop";
    const fs::path bin = file("bin");
    fs::create_directory(bin);
    // The program as the loop finds it: its second run held at its first write.
    std::ofstream(bin / "ridgescan")
        << "#!/bin/sh\n"
        << "n=$(cat \"$RUNS\" 2> /dev/null || echo 0); n=$((n + 1)); echo $n > \"$RUNS\"\n"
        << "[ $n != 2 ] || export LD_PRELOAD=" << kOutputShim
        << " RIDGESCAN_TEST_STOP_AT=out:1 RIDGESCAN_TEST_STOP_HOLD_MS=0\n"
        << "exec " << fs::absolute(kProgram).string() << " \"$@\"\n";
    fs::permissions(bin / "ridgescan", fs::perms::owner_all);
    const fs::path shown = file("terminal.txt");
    test_support::ChildOptions options;
    options.argv = {"/bin/bash", "-c", loop};
    options.cwd = dir_->path();
    options.env = {{"PATH", bin.string() + ":/usr/bin:/bin"},
                   {"RIDGESCAN_SIM", "finger:8x8,bad:5"},
                   {"RIDGESCAN_SIM_DELAY_MS", "50"},
                   {"RUNS", (bin / "runs").string()}};
    options.unsetEnv = {"RIDGESCAN_SENSOR", "RIDGESCAN_READER"};
    options.outFile = shown;
    options.ownProcessGroup = true;
    bool interrupted = false;
    options.whileRunning = [&](pid_t group) {
        if (interrupted) {
            return;
        }
        if (const pid_t held = test_support::stoppedInGroup(group)) {
            kill(-group, SIGINT);
            kill(held, SIGCONT);
            interrupted = true;
        }
    };
    const auto ended = test_support::runChild(options);
    ASSERT_TRUE(interrupted) << "the loop's second run never came to its save";
    EXPECT_TRUE(ended.exited || ended.signal == SIGINT);
    const auto terminal = test_support::readBytes(shown);
    const auto session = test_support::readBytes(file("session.log"));
    const std::string shownText(terminal.begin(), terminal.end());
    // The first run whole, the second to its capture: the loop ended there, and started no third
    // run.
    const std::string both = image(8, 8) + kCalling + "Bad capture; reason: 5\n" + image(8, 8);
    EXPECT_EQ(shownText, both);
    EXPECT_EQ(std::string(session.begin(), session.end()), shownText)
        << "the session log does not hold every line the runs showed";
    const auto saved = captures();
    EXPECT_EQ(saved.size(), 2u);
    const RecordsAndBitmaps records = matchRecords(dir_->path());
    EXPECT_TRUE(records.faults.empty()) << records.faults.front();
    EXPECT_EQ(records.withoutRecord, std::vector<std::string>{});
    const auto errors = test_support::readBytes(file("errors.log"));
    const std::string errorsText(errors.begin(), errors.end());
    for (const Capture& capture : saved) {
        EXPECT_NE(errorsText.find("ridgescan: data/" + capture.path.filename().string() +
                                  " saved from unit 1: "),
                  std::string::npos)
            << capture.path.filename() << " has no line in errors.log";
    }
}

// Each capture's record, as a strict JSON parser reads it (Python's json, with no extension: no
// NaN, no duplicate key, nothing after the object), key by key, for each thing the simulated
// sensor's samples declare: a density in ppi, per centimetre, as a scan resolution only, none,
// in one direction only, 16-bit pixels, WSQ, several views; and a numbered name and a dump that
// failed.
TEST_F(DataSetGuide, EachRecordIsStrictJsonWithWhatItsSampleDeclares) {
    fs::create_directory(file("rawData.bin"));  // no dump can be saved
    const auto saved = capture(
        "finger:4x3,finger:4x3/197ppcm,finger:4x3/scan500ppi,finger:4x3/0ppi,"
        "finger:4x3/500x0ppi,finger:4x3/16bit,finger:4x3/wsq,finger:4x3/2views");
    ASSERT_EQ(saved.size(), 8u);
    // Each record as Python reads it, its keys sorted, one a line.
    const std::string strict =
        "import json, sys\n"
        "def no_duplicates(pairs):\n"
        "    keys = [k for k, _ in pairs]\n"
        "    if len(keys) != len(set(keys)): raise ValueError('a key twice')\n"
        "    return dict(pairs)\n"
        "def refuse(name): raise ValueError(name)\n"
        "for path in sys.argv[1:]:\n"
        "    text = open(path, encoding='utf-8').read()\n"
        "    record = json.loads(text, object_pairs_hook=no_duplicates, parse_constant=refuse)\n"
        "    print(json.dumps(record, sort_keys=True, ensure_ascii=False))\n";
    test_support::ChildOptions options;
    options.argv = {"/usr/bin/python3", "-c", strict};
    for (const Capture& c : saved) {
        options.argv.push_back((file("records") / (stemOf(c.path) + ".json")).string());
    }
    const auto parsed = test_support::runChild(options);
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
    const auto lines = linesOf(parsed.out);
    ASSERT_EQ(lines.size(), saved.size());
    struct Declared {
        const char* density;
        const char* depth;
        const char* compression;
        const char* views;
    };
    const Declared declared[] = {
        {R"json({"declared": "500 x 500 ppi", "ppi": [500, 500]})json", "8", "uncompressed", "1"},
        {R"json({"declared": "197 x 197 pixels per cm (500 x 500 ppi)", "ppi": [500, 500]})json",
         "8", "uncompressed", "1"},
        {R"json({"declared": "no image density (0) but a scan resolution of 500 x 500 ppi", "ppi": null})json",
         "8", "uncompressed", "1"},
        {R"json({"declared": "no density (0)", "ppi": null})json", "8", "uncompressed", "1"},
        {R"json({"declared": "500 x 0 ppi", "ppi": [500, 0]})json", "8", "uncompressed", "1"},
        {R"json({"declared": "500 x 500 ppi", "ppi": [500, 500]})json", "16", "uncompressed", "1"},
        {R"json({"declared": "500 x 500 ppi", "ppi": [500, 500]})json", "8", "WSQ-compressed", "1"},
        {R"json({"declared": "500 x 500 ppi", "ppi": [500, 500]})json", "8", "uncompressed", "2"},
    };
    for (std::size_t i = 0; i < saved.size(); ++i) {
        SCOPED_TRACE(saved[i].path.filename().string());
        const auto record = nlohmann::json::parse(lines[i]);
        const std::string stem = stemOf(saved[i].path);
        std::vector<std::string> m;
        ASSERT_TRUE(test_support::regexMatch(
            stem, R"(ridgeScan_(\d+)\.(\d+)\.(\d+)\.(\d+)\.(\d+)\.(\d+)\.(\d+)(-\d+)?)", &m));
        char time[40];
        std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", std::stoi(m[1]),
                      std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]),
                      std::stoi(m[6]), std::stoi(m[7]));
        EXPECT_EQ(record["file"], "data/" + saved[i].path.filename().string());
        EXPECT_EQ(record["time"], time);
        EXPECT_EQ(record["width"], 4);
        EXPECT_EQ(record["height"], 3);
        EXPECT_EQ(record["density"], nlohmann::json::parse(declared[i].density));
        EXPECT_EQ(record["pixel_depth"], std::stoi(declared[i].depth));
        EXPECT_EQ(record["compression"], declared[i].compression);
        EXPECT_EQ(record["finger_images"], 1);
        EXPECT_EQ(record["views"], std::stoi(declared[i].views));
        EXPECT_EQ(record["dump"], false);
        EXPECT_EQ(record["unit"],
                  (nlohmann::json{{"id", 1},
                                  {"device_instance_id", "RIDGESCAN\\SIMULATED"},
                                  {"manufacturer", "ridgescan"},
                                  {"model", "simulated sensor"},
                                  {"description",
                                   "the stand-in's simulated sensor: its fingers are "
                                   "made up, no reader's"},
                                  {"sensor", "swipe"}}));
        EXPECT_TRUE(record["run"]["started"].is_string());
        EXPECT_LE(record["run"]["started"].get<std::string>(), time);
        EXPECT_TRUE(record["run"]["computer"].is_string());
        EXPECT_TRUE(record["run"]["process"].is_number_unsigned());
        EXPECT_EQ(record["program"], "ridgescan 1.0.0");
        EXPECT_EQ(record.size(), 13u) << "a key beside the record's own";
    }
}

// NIST's tools, where this machine has them: a folder with bin/ and model/, as
// RIDGESCAN_NIST_TOOLS names it.
struct NistTools {
    fs::path bin;
    fs::path model;
    std::optional<std::string> nfiq2Missing;  // why nfiq2 cannot run here
};

// Said of every case that NIST's tools are missing for; .ci/other-release knows it by these words.
const char* const kNotDebians =
    "NIST's tools, which are no Debian package (NBIS and NFIQ 2: a folder with their bin/ and "
    "model/, as RIDGESCAN_NIST_TOOLS)";

std::optional<NistTools> nistTools() {
    const fs::path folder = RIDGESCAN_NIST_TOOLS;
    if (folder.empty() || !fs::exists(folder / "bin/cwsq")) {
        return std::nullopt;
    }
    NistTools tools{folder / "bin", folder / "model", std::nullopt};
    // nfiq2 runs where the libraries it was built with are there (Debian 12's OpenCV 4.6).
    test_support::ChildOptions options;
    options.argv = {(tools.bin / "nfiq2").string()};
    const auto started = test_support::runChild(options);
    if (started.err.find("error while loading shared libraries") != std::string::npos) {
        tools.nfiq2Missing = "nfiq2 cannot run on this system (" +
                             started.err.substr(0, started.err.find('\n')) +
                             "): it was built on Debian 12; it is one of " + kNotDebians;
    }
    return tools;
}

// The images libfprint delivered from the recorded real readers, as the program saves them: each
// recording's reference image, fed to libfprint's virtual image reader.
struct Recorded {
    std::string name;
    test_support::GrayImage image;
};

#ifdef RIDGESCAN_TOOLS_RECORDINGS
std::vector<Recorded> recordedImages() {
    std::vector<Recorded> found;
    for (const auto& entry : fs::directory_iterator(RIDGESCAN_TOOLS_RECORDINGS)) {
        if (fs::exists(entry.path() / "capture.png")) {
            found.push_back({entry.path().filename().string(),
                             test_support::readReference(entry.path() / "capture.png")});
        }
    }
    std::sort(found.begin(), found.end(),
              [](const Recorded& a, const Recorded& b) { return a.name < b.name; });
    return found;
}
#endif

#ifdef RIDGESCAN_TOOLS_RECORDINGS
// The recorded readers' images, captured by the program through libfprint's virtual image reader
// in the test's folder, after `before` captures: each added to `expected` (marked at 500 ppi, the
// guide's default, as libfprint reports no density) with the virtual reader in `readers`.
void DataSetGuide::captureRecordings(std::size_t before, std::vector<Expected>& expected,
                                     std::vector<std::vector<std::string>>& readers) {
    const auto recorded = recordedImages();
    {
        std::vector<test_support::Touch> touches;
        for (const Recorded& r : recorded) {
            touches.push_back({static_cast<std::int32_t>(r.image.width),
                               static_cast<std::int32_t>(r.image.height), r.image.pixels});
        }
        touches.push_back({-5, 0, {}});  // the reader is removed: the run ends
        const std::string socketPath = (dir_->path() / "virtual-sensor").string();
        outFile_ = dir_->path() / "out.txt";
        std::string feederError;
        std::thread feeder([&] {
            feederError = test_support::feedVirtualSensor(socketPath, touches,
                                                          [&] { return promptsIn(outFile_); });
        });
        const Run r = run(nullptr, {{"RIDGESCAN_SENSOR", "fprint"},
                                    {"FP_VIRTUAL_IMAGE", socketPath},
                                    {"FP_DRIVERS_WHITELIST", "virtual_image"}});
        feeder.join();
        outFile_.clear();
        EXPECT_EQ(feederError, "");
        fs::remove(file("out.txt"));
        const auto all = captures();
        ASSERT_EQ(all.size(), before + recorded.size()) << r.err;
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            Expected e;
            e.bitmap = all[before + i].path;
            e.width = static_cast<std::uint16_t>(recorded[i].image.width);
            e.height = static_cast<std::uint16_t>(recorded[i].image.height);
            e.pixels = recorded[i].image.pixels;
            e.markedPpi = 500;  // libfprint reports no density: the guide's default
            e.name = recorded[i].name;
            expected.push_back(std::move(e));
            readers.push_back(
                {"FPRINT\\virtual_image", "", "Virtual image device for debugging", "", "swipe"});
        }
    }
}
#endif

// NIST's own tools on the guide's files, with the blocks as the guide gives them: nfiq2, given
// the folder of PNGs, writes a CSV with a row for each, scores every 500 ppi capture it can (no
// OptionalError, nothing quantized or resampled) and refuses the others without waiting; cwsq
// takes every capture of 256 and up at its declared density and refuses smaller ones with 253;
// the WSQ round trip gives each image's size back, into files of their own; NFIQ 1 scores every
// capture from its PNG, as it does from its raw pixels where those are large enough, and refuses
// the raw pixels of small ones and of another density.
TEST_F(DataSetGuide, NistsToolsTakeTheGuidesFilesAsItSays) {
    const auto tools = nistTools();
    if (!tools) {
        test_support::reportSkipped("tools.DataSetGuide.NistsToolsTakeTheGuidesFilesAsItSays",
                                    std::string("needs ") + kNotDebians);
        GTEST_SKIP() << kNotDebians;
    }
    const Guide blocks = guide();
    auto saved = capture(kSimScript);
    ASSERT_EQ(saved.size(), 7u);
    auto expected = simExpected(saved);
    std::vector<std::vector<std::string>> readers(expected.size(), kSimReader);
#ifdef RIDGESCAN_TOOLS_RECORDINGS
    // The recorded readers' images, captured through libfprint in a run of their own in the same
    // folder.
    captureRecordings(saved.size(), expected, readers);
#else
    test_support::reportSkipped(
        "tools.DataSetGuide.NistsToolsTakeTheGuidesFilesAsItSays: the "
        "recorded readers",
        "needs libfprint, umockdev, libpng and the recordings");
#endif
    ASSERT_EQ(runBlock(blocks.manifest).exitCode, 0);
    const auto rows = csvRows(file("manifest.csv"));
    ASSERT_EQ(rows.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(dir_->path() / rows[i + 1].at(0), expected[i].bitmap);
        EXPECT_EQ(std::vector<std::string>(rows[i + 1].begin() + 10, rows[i + 1].begin() + 15),
                  readers[i]);
    }
    const auto pngs = runBlock(blocks.imageMagick);
    ASSERT_EQ(pngs.exitCode, 0) << pngs.err;
    checkPngs(expected, pngs.out);
    const auto exported = runBlock(blocks.rawExport);
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    checkRawFiles(expected);
    const std::string bin = tools->bin.string();
    const auto stem = [](const Expected& e) { return e.bitmap.stem().string(); };
    const auto nonEmpty = [](const Expected& e) { return e.width > 0 && e.height > 0; };

    // NFIQ 2, with the model where the guide puts it: in the current folder, under NIST's name.
    if (tools->nfiq2Missing) {
        test_support::reportSkipped(
            "tools.DataSetGuide.NistsToolsTakeTheGuidesFilesAsItSays: "
            "nfiq2",
            *tools->nfiq2Missing);
    } else {
        fs::copy_file(tools->model / "standin.txt", file("nist_plain_tir-ink.txt"));
        fs::copy_file(tools->model / "standin.yaml", file("standin.yaml"));
        const auto scored = runBlock(blocks.nfiq2, bin);
        EXPECT_EQ(scored.exitCode, 0) << scored.err;
        const auto table = csvRows(file("scores.csv"));
        ASSERT_FALSE(table.empty());
        EXPECT_EQ(table[0], (std::vector<std::string>{"Filename", "FingerCode", "QualityScore",
                                                      "OptionalError", "Quantized", "Resampled"}));
        std::map<std::string, std::vector<std::string>> byFile;
        for (std::size_t i = 1; i < table.size(); ++i) {
            byFile[fs::path(table[i].at(0)).stem().string()] = table[i];
        }
        for (const Expected& e : expected) {
            SCOPED_TRACE(e.bitmap.filename().string() + " " + e.name);
            if (!nonEmpty(e)) {
                EXPECT_EQ(byFile.count(stem(e)), 0u);
                continue;
            }
            ASSERT_EQ(byFile.count(stem(e)), 1u) << "no row";
            const auto& row = byFile[stem(e)];
            ASSERT_EQ(row.size(), 6u);
            EXPECT_EQ(row[4], "0");  // not quantized
            EXPECT_EQ(row[5], "0");  // not resampled
            const bool blank = e.pixels == std::vector<std::uint8_t>(e.pixels.size(), 0xff);
            if (e.markedPpi != 500) {
                EXPECT_EQ(row[3], "Error: User chose not to re-sample image");
            } else if (blank) {
                EXPECT_NE(row[3].find("All image rows appear to be blank"), std::string::npos);
            } else if (e.name == "upektc_img") {
                EXPECT_NE(row[3].find("FRFXLL_ERR_FB_TOO_SMALL_AREA"), std::string::npos);
            } else if (e.width < 100 && e.height < 100) {
                EXPECT_NE(row[3].find("Cannot compute Frequency Domain Analysis"),
                          std::string::npos);
            } else {
                EXPECT_EQ(row[3], "NA") << "a scorable capture got no score";
                EXPECT_NE(row[2], "NA");
            }
        }
        // Given the bitmaps, its first refusal is their colour.
        const auto bitmaps = runBlock("nfiq2 -o bitmaps.csv -i data < /dev/null", bin);
        for (const auto& row : csvRows(file("bitmaps.csv"))) {
            if (row.at(0) != "Filename") {
                EXPECT_EQ(row.at(3), "Error: User chose not to quantize image") << row[0];
            }
        }
    }

    // WSQ: every capture of 256 and up at its declared density; the smaller ones refused.
    const auto wsq = runBlock(blocks.cwsq, bin);
    EXPECT_EQ(wsq.exitCode, 0) << wsq.out << wsq.err;
    const auto decoded = runBlock(blocks.dwsq, bin);
    EXPECT_EQ(decoded.exitCode, 0) << decoded.out << decoded.err;
    for (const Expected& e : expected) {
        if (!nonEmpty(e)) {
            continue;
        }
        SCOPED_TRACE(e.bitmap.filename().string() + " " + e.name);
        const fs::path raw = file("raw") / (stem(e) + ".raw");
        const bool large = e.width >= 256 && e.height >= 256;
        EXPECT_EQ(fs::exists(fs::path(raw).replace_extension(".wsq")), large);
        if (large) {
            // The round trip gives the size back, into a file of its own; the raw file stays.
            EXPECT_EQ(fs::file_size(fs::path(raw).replace_extension(".decoded")),
                      fs::file_size(raw));
            EXPECT_TRUE(test_support::readBytes(raw) == e.pixels);
            // WSQ's loss as the guide gives it: a PSNR of 30 to 45 dB against 255, one pixel's
            // gray level off by at most 140 on a simulated finger and 50 on a recorded reader's
            // image, a blank capture exact; and dwsq's comment file.
            const auto back = test_support::readBytes(fs::path(raw).replace_extension(".decoded"));
            ASSERT_EQ(back.size(), e.pixels.size());
            double squares = 0;
            int largest = 0;
            for (std::size_t i = 0; i < back.size(); ++i) {
                const int off = std::abs(int{back[i]} - int{e.pixels[i]});
                squares += double(off) * off;
                largest = std::max(largest, off);
            }
            if (squares == 0) {
                EXPECT_EQ(e.pixels, std::vector<std::uint8_t>(e.pixels.size(), 0xff))
                    << "only a blank capture comes back exact";
            } else {
                const double psnr = 10 * std::log10(255.0 * 255.0 * double(back.size()) / squares);
                std::printf("WSQ %s %s: PSNR %.1f dB, largest difference %d\n", stem(e).c_str(),
                            e.name.c_str(), psnr, largest);
                EXPECT_GE(psnr, 29.95);
                EXPECT_LE(psnr, 45.05);
            }
            EXPECT_LE(largest, e.name.empty() ? 140 : 50);
            EXPECT_TRUE(fs::exists(fs::path(raw).replace_extension(".ncm")));
            const auto comment =
                runBlock("rdwsqcom " + fs::path(raw).replace_extension(".wsq").string(), bin);
            EXPECT_NE(comment.out.find("PPI " + std::to_string(e.markedPpi) + "\n"),
                      std::string::npos)
                << comment.out;
        } else {
            EXPECT_NE(wsq.out.find(raw.lexically_relative(dir_->path()).string() + ": " +
                                   std::to_string(e.width) + " x " + std::to_string(e.height) +
                                   ", too small for WSQ"),
                      std::string::npos);
            const auto refused =
                runBlock("cwsq 0.75 wsq " + raw.string() + " -raw_in " + std::to_string(e.width) +
                             "," + std::to_string(e.height) + ",8,500",
                         bin);
            EXPECT_EQ(refused.exitCode, 253);
            EXPECT_NE(refused.err.find("Image must be at least 256 X 256"), std::string::npos);
        }
    }

    // NFIQ 1: a score for every capture from its PNG, and the same from its raw pixels where
    // they are large enough and at 500 ppi; the raw pixels of the others refused.
    const auto scores = runBlock(blocks.nfiq1, bin);
    EXPECT_EQ(scores.exitCode, 0) << scores.err;
    for (const Expected& e : expected) {
        if (!nonEmpty(e)) {
            continue;
        }
        SCOPED_TRACE(e.bitmap.filename().string() + " " + e.name);
        std::vector<std::string> m;
        ASSERT_TRUE(test_support::regexSearch(
            scores.out,
            "png/" + stem(e) + "\\.png: NFIQ 1 score ([1-5]) \\((" +
                (e.ppi.empty() ? std::string("no declared") : e.ppi) + ") ppi\\)\n",
            &m))
            << scores.out;
        const fs::path raw = file("raw") / (stem(e) + ".raw");
        const auto fromRaw =
            runBlock("nfiq -raw " + std::to_string(e.width) + "," + std::to_string(e.height) +
                         ",8," + std::to_string(e.markedPpi) + " " + raw.string(),
                     bin);
        if (e.width < 256 || e.height < 256) {
            EXPECT_EQ(fromRaw.exitCode, 1);
            EXPECT_NE((fromRaw.out + fromRaw.err)
                          .find("Raw image dimensions must be at least "
                                "256x256"),
                      std::string::npos);
        } else if (e.markedPpi != 500) {
            EXPECT_NE((fromRaw.out + fromRaw.err).find("Raw image PPI must be 500"),
                      std::string::npos);
        } else {
            EXPECT_EQ(fromRaw.exitCode, 0);
            EXPECT_EQ(fromRaw.out, m[1] + "\n");
        }
    }
}

// ridgescan-export on the same captures, the recorded readers' among them, given the density
// the guide assumes for those that declare none (--ppi 500): each PNG has the pixels and the
// density the guide's ImageMagick and Pillow blocks give its bitmap, each recorded reader's the
// pixels of libfprint's own capture.png, each raw file the bitmap's rows in the sensor's order.
// NIST's tools take the files as the manifest gives them: nfiq2 reads every PNG without
// quantizing or resampling one and scores the 500 ppi ones it can, cwsq takes every raw file of
// 256 and up at the manifest's numbers and records its density, nfiq scores every PNG.
TEST_F(DataSetGuide, TheExportsFilesAreTheGuidesAndNistsToolsTakeThem) {
    const Guide blocks = guide();
    const auto saved = capture(kSimScript);
    ASSERT_EQ(saved.size(), 7u);
    auto expected = simExpected(saved);
    std::vector<std::vector<std::string>> readers(expected.size(), kSimReader);
#ifdef RIDGESCAN_TOOLS_RECORDINGS
    captureRecordings(saved.size(), expected, readers);
#else
    test_support::reportSkipped(
        "tools.DataSetGuide.TheExportsFilesAreTheGuidesAndNistsToolsTakeThem: the recorded "
        "readers",
        "needs libfprint, umockdev, libpng and the recordings");
#endif
    // The guide's command, as it stands there.
    const auto made = runBlock(blocks.exportCommand, "", fs::path(kExport).parent_path().string());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_NE(made.out.find(" exported ("), std::string::npos) << made.out;
    auto rows = csvRows(file("export") / "manifest.csv");
    ASSERT_EQ(rows.size(), expected.size() + 1);
    for (auto& row : rows) {
        ASSERT_FALSE(row.empty());
        ASSERT_TRUE(row.back().ends_with("\r"));
        row.back().pop_back();
    }
    const auto stem = [](const Expected& e) { return e.bitmap.stem().string(); };
    const auto nonEmpty = [](const Expected& e) { return e.width > 0 && e.height > 0; };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.bitmap.filename().string() + " " + e.name);
        const auto& row = rows[i + 1];
        ASSERT_EQ(row.size(), 18u);
        EXPECT_EQ(dir_->path() / row[0], e.bitmap);
        EXPECT_EQ(row[4], std::to_string(e.markedPpi));
        EXPECT_EQ(row[5], e.ppi.empty() ? "assumed" : "declared");
        EXPECT_EQ(row[8], nonEmpty(e) ? "png/" + stem(e) + ".png" : "");
        EXPECT_EQ(row[9], nonEmpty(e) ? "raw/" + stem(e) + ".raw" : "");
        if (nonEmpty(e)) {
            const Png png = readPng(file("export") / row[8]);
            EXPECT_TRUE(png.rows == e.pixels) << "not the capture's pixels, upright";
            EXPECT_EQ(png.xPerMetre, perMetre(e.markedPpi));
            EXPECT_TRUE(test_support::readBytes(file("export") / row[9]) ==
                        test_support::bitmapGray(test_support::readBytes(e.bitmap)));
        }
    }
    // The guide's PNGs of the same bitmaps: the same pixels at the same density.
    ASSERT_EQ(runBlock(blocks.manifest).exitCode, 0);
    for (const std::string* block : {&blocks.imageMagick, &blocks.pillow}) {
        SCOPED_TRACE(*block);
        fs::remove_all(file("png"));
        const auto guides = runBlock(*block);
        ASSERT_EQ(guides.exitCode, 0) << guides.err;
        for (const Expected& e : expected) {
            if (!nonEmpty(e)) {
                continue;
            }
            SCOPED_TRACE(stem(e));
            const Png ours = readPng(file("export/png") / (stem(e) + ".png"));
            const Png theirs = readPng(file("png") / (stem(e) + ".png"));
            EXPECT_TRUE(ours.rows == theirs.rows);
            EXPECT_EQ(ours.xPerMetre, theirs.xPerMetre);
            EXPECT_EQ(ours.yPerMetre, theirs.yPerMetre);
        }
    }

    const auto tools = nistTools();
    if (!tools) {
        test_support::reportSkipped(
            "tools.DataSetGuide.TheExportsFilesAreTheGuidesAndNistsToolsTakeThem: NIST's tools",
            std::string("needs ") + kNotDebians);
        return;
    }
    const std::string bin = tools->bin.string();
    if (tools->nfiq2Missing) {
        test_support::reportSkipped(
            "tools.DataSetGuide.TheExportsFilesAreTheGuidesAndNistsToolsTakeThem: nfiq2",
            *tools->nfiq2Missing);
    } else {
        fs::copy_file(tools->model / "standin.txt", file("nist_plain_tir-ink.txt"));
        fs::copy_file(tools->model / "standin.yaml", file("standin.yaml"));
        const auto scored = runBlock("nfiq2 -o export-scores.csv -i export/png < /dev/null", bin);
        EXPECT_EQ(scored.exitCode, 0) << scored.err;
        std::map<std::string, std::vector<std::string>> byFile;
        for (const auto& row : csvRows(file("export-scores.csv"))) {
            byFile[fs::path(row.at(0)).stem().string()] = row;
        }
        for (const Expected& e : expected) {
            if (!nonEmpty(e)) {
                continue;
            }
            SCOPED_TRACE(stem(e) + " " + e.name);
            ASSERT_EQ(byFile.count(stem(e)), 1u) << "no row";
            const auto& row = byFile[stem(e)];
            ASSERT_EQ(row.size(), 6u);
            EXPECT_EQ(row[4], "0") << "quantized";
            EXPECT_EQ(row[5], "0") << "resampled";
            if (e.markedPpi == 500) {
                EXPECT_EQ(row[3].find("re-sample"), std::string::npos) << row[3];
                EXPECT_EQ(row[3].find("quantize"), std::string::npos) << row[3];
            }
        }
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        const auto& row = rows[i + 1];
        if (!nonEmpty(e)) {
            continue;
        }
        SCOPED_TRACE(stem(e) + " " + e.name);
        if (e.width >= 256 && e.height >= 256) {
            const std::string raw = "export/" + row[9];
            const auto wsq = runBlock(
                "cwsq 0.75 wsq " + raw + " -raw_in " + row[2] + "," + row[3] + ",8," + row[4], bin);
            EXPECT_EQ(wsq.exitCode, 0) << wsq.err;
            const auto comment =
                runBlock("rdwsqcom " + fs::path(raw).replace_extension(".wsq").string(), bin);
            EXPECT_NE(comment.out.find("PPI " + row[4] + "\n"), std::string::npos) << comment.out;
        }
        const auto nfiq = runBlock("nfiq export/" + row[8], bin);
        EXPECT_EQ(nfiq.exitCode, 0) << nfiq.err;
        EXPECT_TRUE(test_support::regexMatch(nfiq.out, "[1-5]\n")) << nfiq.out;
    }
}

// The cases the blocks treat apart, run as the guide gives them: a capture of two densities, one
// declared 16-bit, one WSQ-compressed, one too tall for NFIQ 2, a two-valued one. The blocks
// name and skip those that hold no image, the raw export the one of two densities; NIST's
// tools answer each as the guide says; the WSQ blocks run where no capture is large enough, and
// where there is no raw file at all.
TEST_F(DataSetGuide, TheBlocksSkipWhatHoldsNoImageAndNistsToolsAnswerAsTheGuideSays) {
    const Guide blocks = guide();
    const auto saved = capture(
        "finger:300x300/500x508ppi,finger:300x300/16bit,finger:300x300/wsq,"
        "finger:120x1151,finger:300x400,finger:259x600");
    ASSERT_EQ(saved.size(), 6u);
    const auto stemOf = [](const fs::path& path) { return path.stem().string(); };
    // A two-valued capture: the last finger, each pixel black or white, with a record of its own.
    const std::string twoValued = stemOf(saved[4].path) + "-2";
    {
        auto pixels = generated(4, 300, 400);
        for (auto& p : pixels) {
            p = p < 128 ? 0 : 255;
        }
        test_support::writeBytes(file("data") / (twoValued + ".bmp"),
                                 test_support::bitmapFile(pixels, 300, 400));
        const auto bytes =
            test_support::readBytes(file("records") / (stemOf(saved[4].path) + ".json"));
        auto record = nlohmann::json::parse(std::string(bytes.begin(), bytes.end()));
        record["file"] = "data/" + twoValued + ".bmp";
        std::ofstream(file("records") / (twoValued + ".json")) << record.dump(2) << "\n";
    }
    const std::string twoDensities = "data/" + saved[0].path.filename().string();
    const std::string sixteenBit = "data/" + saved[1].path.filename().string();
    const std::string wsqCompressed = "data/" + saved[2].path.filename().string();
    const std::string notItsImage = "not its image: ridgescan saves only uncompressed 8-bit images";
    ASSERT_EQ(runBlock(blocks.manifest).exitCode, 0);
    for (const std::string* block : {&blocks.imageMagick, &blocks.pillow}) {
        SCOPED_TRACE(*block);
        fs::remove_all(file("png"));
        const auto made = runBlock(*block);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        for (const std::string& skipped : {sixteenBit, wsqCompressed}) {
            EXPECT_NE(made.out.find(skipped + ": " + notItsImage + ", skipped\n"),
                      std::string::npos)
                << made.out;
            EXPECT_FALSE(fs::exists(file("png") / (fs::path(skipped).stem().string() + ".png")));
        }
        const Png both = readPng(file("png") / (stemOf(saved[0].path) + ".png"));
        EXPECT_EQ(both.xPerMetre, perMetre(500));
        EXPECT_EQ(both.yPerMetre, perMetre(508));
    }
    const auto raw = runBlock(blocks.rawExport);
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    EXPECT_NE(
        raw.out.find(twoDensities + ": 500x508 ppi, two densities: NBIS takes one, skipped\n"),
        std::string::npos)
        << raw.out;
    for (const std::string& skipped : {twoDensities, sixteenBit, wsqCompressed}) {
        EXPECT_FALSE(fs::exists(file("raw") / (fs::path(skipped).stem().string() + ".raw")))
            << skipped;
    }
    EXPECT_TRUE(fs::exists(file("raw") / (twoValued + ".raw")));

    const auto tools = nistTools();
    if (!tools) {
        test_support::reportSkipped(
            "tools.DataSetGuide.TheBlocksSkipWhatHoldsNoImageAndNistsToolsAnswerAsTheGuideSays: "
            "NIST's tools",
            std::string("needs ") + kNotDebians);
        return;
    }
    const std::string bin = tools->bin.string();
    // NBIS takes a density of two numbers without a word, as the first alone.
    test_support::writeBytes(file("both.raw"), generated(0, 300, 300));
    const auto both = runBlock("cwsq 0.75 wsq both.raw -raw_in 300,300,8,500x508", bin);
    EXPECT_EQ(both.exitCode, 0) << both.err;
    EXPECT_NE(runBlock("rdwsqcom both.wsq", bin).out.find("PPI 500\n"), std::string::npos);
    EXPECT_EQ(runBlock("nfiq -raw 300,300,8,500x508 both.raw", bin).exitCode, 0);
    // WSQ's largest difference on a simulated finger, as the guide gives it: over 100.
    ASSERT_EQ(runBlock(blocks.cwsq, bin).exitCode, 0);
    ASSERT_EQ(runBlock(blocks.dwsq, bin).exitCode, 0);
    {
        const auto original = generated(5, 259, 600);
        const auto back =
            test_support::readBytes(file("raw") / (stemOf(saved[5].path) + ".decoded"));
        ASSERT_EQ(back.size(), original.size());
        int largest = 0;
        for (std::size_t i = 0; i < back.size(); ++i) {
            largest = std::max(largest, std::abs(int{back[i]} - int{original[i]}));
        }
        std::printf("WSQ of 259 x 600: largest difference %d\n", largest);
        EXPECT_GT(largest, 100);
        EXPECT_LE(largest, 140);
    }
    if (tools->nfiq2Missing) {
        test_support::reportSkipped(
            "tools.DataSetGuide.TheBlocksSkipWhatHoldsNoImageAndNistsToolsAnswerAsTheGuideSays: "
            "nfiq2",
            *tools->nfiq2Missing);
    } else {
        fs::copy_file(tools->model / "standin.txt", file("nist_plain_tir-ink.txt"));
        fs::copy_file(tools->model / "standin.yaml", file("standin.yaml"));
        const auto scored = runBlock(blocks.nfiq2, bin);
        EXPECT_EQ(scored.exitCode, 0) << scored.err;
        std::map<std::string, std::vector<std::string>> byStem;
        for (const auto& row : csvRows(file("scores.csv"))) {
            if (row.at(0) != "Filename") {
                EXPECT_TRUE(row.at(0).starts_with("png/")) << row.at(0);
                byStem[fs::path(row.at(0)).stem().string()] = row;
            }
        }
        ASSERT_EQ(byStem.size(), 5u) << "a row for each PNG, joined by its stem";
        EXPECT_EQ(byStem[stemOf(saved[0].path)].at(3), "Error: User chose not to re-sample image");
        EXPECT_NE(byStem[stemOf(saved[3].path)].at(3).find(
                      "Height is too large after trimming whitespace"),
                  std::string::npos);
        for (const auto& [stem, row] : byStem) {
            EXPECT_EQ(row.at(4), "0") << stem;
            EXPECT_EQ(row.at(5), "0") << stem;
        }
        const auto forced =
            runBlock("nfiq2 -F -i png/" + stemOf(saved[0].path) + ".png < /dev/null 2>&1", bin);
        EXPECT_NE(forced.out.find("src and target sample rates cannot be equal"), std::string::npos)
            << forced.out;
        // A 1-bit PNG, as ImageMagick writes a two-valued capture without the defines, is read
        // as its 8-bit PNG is.
        fs::create_directory(file("bits"));
        ASSERT_EQ(runBlock("convert data/" + twoValued +
                           ".bmp -flip -colorspace Gray -units PixelsPerInch -density 500 "
                           "bits/one.png && cp png/" +
                           twoValued + ".png bits/eight.png")
                      .exitCode,
                  0);
        EXPECT_EQ(readPng(file("bits/one.png")).bitDepth, 1);
        ASSERT_EQ(runBlock("nfiq2 -v -o bits.csv -i bits < /dev/null", bin).exitCode, 0);
        std::map<std::string, std::vector<std::string>> bits;
        for (auto row : csvRows(file("bits.csv"))) {
            const std::string name = row.at(0);
            row.erase(row.begin());
            bits[name] = row;
        }
        ASSERT_EQ(bits.count("bits/one.png"), 1u);
        EXPECT_EQ(bits["bits/one.png"], bits["bits/eight.png"]);
        EXPECT_EQ(bits["bits/one.png"].at(3), "0") << "quantized";
        // Without its model: nothing scored, 1, an empty CSV.
        fs::create_directory(file("nomodel"));
        const auto lost = runBlock("cd nomodel && nfiq2 -o s.csv -i ../png < /dev/null", bin);
        EXPECT_EQ(lost.exitCode, 1);
        EXPECT_NE((lost.out + lost.err).find("Unable to extract model information"),
                  std::string::npos);
        EXPECT_EQ(fs::file_size(file("nomodel/s.csv")), 0u);
    }
    // The WSQ blocks where no capture is large enough, then where no raw file is there at all.
    for (const char* script : {"finger:100x100*2", "finger:0x0"}) {
        SCOPED_TRACE(script);
        freshDirectory();
        capture(script);
        ASSERT_EQ(runBlock(blocks.manifest).exitCode, 0);
        ASSERT_EQ(runBlock(blocks.rawExport).exitCode, 0);
        const auto wsq = runBlock(blocks.cwsq, bin);
        EXPECT_EQ(wsq.exitCode, 0) << wsq.err;
        const auto back = runBlock(blocks.dwsq, bin);
        EXPECT_EQ(back.exitCode, 0) << back.err;
        EXPECT_EQ(back.out + back.err, "");
    }
}

}  // namespace
