// ridgescan-export run as its users run it, on capture folders made by hand and by the program:
// the manifest row by row, each PNG and raw file as libpng and a byte comparison read them, a run
// again, a run beside a capturing ridgescan, its options and errors.
// The Windows builds run these under Wine, and their files are compared with the Linux build's.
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

// A folder of two runs on two computers with readers of their own (a comma, a quote and
// letters beyond ASCII in one's strings, a formula in the other's serial number), a numbered
// name, captures of 0 x 0 pixels, 16 bits and WSQ, a bitmap without its record, a record without
// its bitmap, one that declares no density and one of two densities: a row for each in capture
// order, saying what was made of it or why nothing was; a file for each one that holds an
// image. A run with --ppi marks the one without a density, and makes nothing else again.
TEST_F(Export, TheManifestHasARowForEachCaptureInOrderAndSaysWhatBecameOfIt) {
    const nlohmann::json second = {{"id", 2},
                                   {"device_instance_id", "USB\\VID_08FF&PID_5731\\3-1.1.4"},
                                   {"model", "Second, a \"M\u00fcller\" reader \u6307\u7eb9"},
                                   {"sensor", "touch"}};
    const nlohmann::json first = {
        {"id", 1}, {"manufacturer", "Acme, Inc."}, {"serial_number", "=1+2"}, {"sensor", "swipe"}};
    const auto density = [](const char* declared, const nlohmann::json& ppi) {
        return nlohmann::json{{"density", {{"declared", declared}, {"ppi", ppi}}}};
    };
    const std::string a = "ridgeScan_2026.12.15.9.0.15.733";
    const std::string b = "ridgeScan_2026.12.15.9.0.16.1";
    const std::string c = "ridgeScan_2026.12.15.9.0.17.5";
    const std::string d = "ridgeScan_2026.12.15.9.0.17.5-2";
    const std::string e = "ridgeScan_2026.12.15.9.0.17.14";
    const std::string f = "ridgeScan_2026.12.15.9.0.17.111";
    const std::string g = "ridgeScan_2026.12.15.9.0.18.0";
    const std::string h = "ridgeScan_2026.12.16.10.0.0.0";
    const std::string i = "ridgeScan_2026.12.16.10.0.0.1";
    const auto run1 = [](const nlohmann::json& unit) { return nlohmann::json{{"unit", unit}}; };
    nlohmann::json run2 = {
        {"unit", first},
        {"run",
         {{"started", "2026-12-16T09:59:00.000Z"}, {"computer", "LAB-PC-4"}, {"process", 9}}}};
    bitmap(a, gray(12, 1), 4, 3);
    nlohmann::json fields = run1(second);
    fields.update(density("512 x 508 ppi", {512, 508}));
    record(a, fields);
    bitmap(b, gray(12, 2), 4, 3);
    bitmap(c, gray(12, 3), 4, 3);
    record(c, nlohmann::json{{"pixel_depth", 16}, {"unit", second}});
    bitmap(d, gray(12, 4), 4, 3);
    fields = run1(second);
    fields.update(density("118 x 197 pixels per cm (300 x 500 ppi)", {300, 500}));
    record(d, fields);
    bitmap(e, gray(12, 5), 4, 3);
    record(e, nlohmann::json{{"compression", "WSQ-compressed"}, {"unit", second}});
    bitmap(f, {}, 0, 0);
    record(f, nlohmann::json{{"width", 0}, {"height", 0}, {"unit", second}});
    record(g, run1(second));
    bitmap(h, gray(10, 6), 5, 2);
    fields = run2;
    fields.update({{"width", 5}, {"height", 2}, {"time", "2026-12-16T10:00:00.000Z"}});
    record(h, fields);
    bitmap(i, gray(9, 7), 3, 3);
    fields = run2;
    fields.update({{"width", 3}, {"height", 3}, {"time", "2026-12-16T10:00:00.001Z"}});
    fields.update(density("no density (0)", nullptr));
    record(i, fields);

    const Run r = exportRun({});
    EXPECT_EQ(r.child.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string manifestPath = onWindows() ? "export\\manifest.csv" : "export/manifest.csv";
    EXPECT_EQ(r.out, "ridgescan-export: 9 captures in " + manifestPath +
                         "\n"
                         "ridgescan-export: 4 exported (4 made, 0 up to date)\n"
                         "ridgescan-export: 5 not exported: 1 of 0 x 0 pixels, 1 not 8-bit, 1 "
                         "compressed, 1 without its record, 1 record without its bitmap\n"
                         "ridgescan-export: 1 capture declares no density: its PNG has none "
                         "(--ppi N gives one)\n");
    const std::string model = "Second, a \"M\u00fcller\" reader \u6307\u7eb9";
    const std::string id2 = "USB\\VID_08FF&PID_5731\\3-1.1.4";
    const auto files = [](const std::string& stem) {
        return Row{"png/" + stem + ".png", "raw/" + stem + ".raw"};
    };
    const auto row = [](std::initializer_list<Row> parts) {
        Row joined;
        for (const Row& part : parts) {
            joined.insert(joined.end(), part.begin(), part.end());
        }
        return joined;
    };
    const Row reader2 = {"2", id2, "", model, "", "touch", "LAB-PC-3"};
    const Row reader1 = {"1", "", "Acme, Inc.", "", "'=1+2", "swipe", "LAB-PC-4"};
    const std::string t = "2026-12-15T09:00:00.000Z";
    std::vector<Row> expected = {
        kHeader,
        row({{"data/" + a + ".bmp", t, "4", "3", "512x508", "declared", "8", "uncompressed"},
             files(a),
             {"512 x 508 ppi: NBIS and NFIQ 2 take one density for both directions"},
             reader2}),
        row({{"data/" + b + ".bmp", "", "", "", "", "", "", "", "", "", kNoRecord}, Row(7, "")}),
        row({{"data/" + c + ".bmp", t, "4", "3", "500", "declared", "16", "uncompressed", "", "",
              "not its image: its sample declares 16-bit pixels"},
             reader2}),
        row({{"data/" + d + ".bmp", t, "4", "3", "300x500", "declared", "8", "uncompressed"},
             files(d),
             {"300 x 500 ppi: NBIS and NFIQ 2 take one density for both directions"},
             reader2}),
        row({{"data/" + e + ".bmp", t, "4", "3", "500", "declared", "8", "WSQ-compressed", "", "",
              "not its image: its sample is WSQ-compressed"},
             reader2}),
        row({{"data/" + f + ".bmp", t, "0", "0", "500", "declared", "8", "uncompressed", "", "",
              "0 x 0 pixels: no image"},
             reader2}),
        row({{"data/" + g + ".bmp", t, "4", "3", "500", "declared", "8", "uncompressed", "", "",
              "a record without its bitmap"},
             reader2}),
        row({{"data/" + h + ".bmp", "2026-12-16T10:00:00.000Z", "5", "2", "500", "declared", "8",
              "uncompressed"},
             files(h),
             {""},
             reader1}),
        row({{"data/" + i + ".bmp", "2026-12-16T10:00:00.001Z", "3", "3", "", "", "8",
              "uncompressed"},
             files(i),
             {kNoDensity},
             reader1}),
    };
    EXPECT_EQ(manifest(), expected);
    std::map<std::string, Image> images = {{a, {gray(12, 1), 4, 3, 512, 508}},
                                           {d, {gray(12, 4), 4, 3, 300, 500}},
                                           {h, {gray(10, 6), 5, 2, 500, 500}},
                                           {i, {gray(9, 7), 3, 3, 0, 0}}};
    checkFiles(images, "export");
    EXPECT_EQ(test_support::namesIn(out()),
              (std::vector<std::string>{"manifest.csv", "png", "raw"}));

    // Marked now: only its PNG and the manifest are made again.
    const auto before = identitiesIn(out());
    const Run marked = exportRun({"--ppi", "500"});
    EXPECT_EQ(marked.child.exitCode, 0) << marked.err;
    EXPECT_NE(marked.out.find("ridgescan-export: 4 exported (1 made, 3 up to date)\n"),
              std::string::npos)
        << marked.out;
    EXPECT_NE(marked.out.find("ridgescan-export: 1 capture marked 500 ppi, as --ppi says "
                              "(assumed)\n"),
              std::string::npos)
        << marked.out;
    auto after = identitiesIn(out());
    for (const auto& [name, identity] : before) {
        const bool remade = name == "png/" + i + ".png" || name == "manifest.csv";
        EXPECT_EQ(after[name] == identity, !remade) << name;
    }
    expected[9][4] = "500";
    expected[9][5] = "assumed";
    expected[9][10] = "";
    EXPECT_EQ(manifest(), expected);
    images[i].ppiX = images[i].ppiY = 500;
    checkFiles(images, "export");

    // Once more: nothing is made.
    const auto now = identitiesIn(out());
    const Run again = exportRun({"--ppi=500"});
    EXPECT_EQ(again.child.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("4 exported (0 made, 4 up to date)"), std::string::npos) << again.out;
    EXPECT_EQ(identitiesIn(out()), now);
}

// What cannot be read is named, on standard error and in its row, and the rest is exported;
// the run ends with 1.
TEST_F(Export, WhatCannotBeReadIsNamedAndTheRestIsExported) {
    const std::string good = "ridgeScan_2026.12.15.9.0.0.0";
    bitmap(good, gray(12, 1), 4, 3);
    record(good, {});
    struct Damage {
        std::string stem;
        std::function<void(const std::string&)> make;
        std::string says;
    };
    const std::vector<Damage> damages = {
        {"ridgeScan_2026.12.15.9.0.0.1",
         [&](const std::string& stem) {
             bitmap(stem, gray(12, 2), 4, 3);
             fs::create_directories(file("records"));
             std::ofstream(file("records") / (stem + ".json")) << "{\"file\": ";
         },
         "its record cannot be read: it is not JSON: the text ends where a value should be at "
         "byte 9"},
        {"ridgeScan_2026.12.15.9.0.0.2",
         [&](const std::string& stem) {
             bitmap(stem, gray(12, 3), 4, 3);
             record(stem, {{"file", "data/" + good + ".bmp"}});
         },
         "its record cannot be read: it is the record of data/" + good + ".bmp"},
        {"ridgeScan_2026.12.15.9.0.0.3",
         [&](const std::string& stem) {
             bitmap(stem, gray(20, 4), 5, 4);
             record(stem, {});
         },
         "its bitmap cannot be read: it is 5 x 4 pixels and its record says 4 x 3"},
        {"ridgeScan_2026.12.15.9.0.0.4",
         [&](const std::string& stem) {
             bitmap(stem, gray(12, 5), 4, 3);
             auto bytes = readBytes(file("data") / (stem + ".bmp"));
             bytes.back() = 0;  // the last pixel's red
             bytes[bytes.size() - 2] = 1;
             test_support::writeBytes(file("data") / (stem + ".bmp"), bytes);
             record(stem, {});
         },
         "its bitmap cannot be read: its pixels are not gray: not a bitmap ridgescan wrote"},
    };
    for (const Damage& damage : damages) {
        damage.make(damage.stem);
    }
    const Run r = exportRun({});
    EXPECT_EQ(r.child.exitCode, 1);
    const auto rows = manifest();
    ASSERT_EQ(rows.size(), 2 + damages.size());
    EXPECT_EQ(rows[1][8], "png/" + good + ".png");
    EXPECT_EQ(rows[1][10], "");
    for (std::size_t k = 0; k < damages.size(); ++k) {
        SCOPED_TRACE(damages[k].stem);
        EXPECT_EQ(rows[k + 2][10], damages[k].says);
        EXPECT_EQ(rows[k + 2][8], "") << "a PNG of what cannot be read";
        const bool inRecord = damages[k].says.starts_with("its record");
        const std::string named =
            inRecord ? "records/" + damages[k].stem + ".json" : "data/" + damages[k].stem + ".bmp";
        const std::string why = damages[k].says.substr(damages[k].says.find(": ") + 2);
        EXPECT_NE(r.err.find("ridgescan-export: " + named + " cannot be read: " + why + "\n"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_NE(r.out.find("1 exported (1 made, 0 up to date)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4 not exported: 4 that cannot be read"), std::string::npos) << r.out;
    checkFiles({{good, {gray(12, 1), 4, 3, 500, 500}}}, "export");
}

// The program's own captures, of every kind a PNG treats apart: rows padded in the bitmap, one
// gray value, one pixel, more image data than one chunk holds, 1000 ppi, a density in pixels per
// centimetre, none. Each PNG holds the capture's pixels with the sensor's first row at the top,
// at its density; each raw file its pixels in the sensor's order. The Windows builds make the
// same manifest and the same pixels as the Linux build.
TEST_F(Export, EachFileHoldsItsCapturesPixelsUprightAtItsDensity) {
    const std::string script =
        "finger:37x21,blank:300x400,finger:1x1,finger:2000x90,finger:256x360/1000ppi,"
        "finger:64x48/197ppcm,finger:40x30/0ppi";
    const Run captured = run(script);
    ASSERT_EQ(captured.child.exitCode, 0) << captured.err;
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 7u);
    struct Kind {
        std::uint16_t width, height;
        std::optional<std::uint64_t> swipe;  // none for the blank one
        unsigned ppi;
    };
    const Kind kinds[] = {{37, 21, 0, 500},   {300, 400, {}, 500}, {1, 1, 1, 500},
                          {2000, 90, 2, 500}, {256, 360, 3, 1000}, {64, 48, 4, 500},
                          {40, 30, 5, 0}};
    std::map<std::string, Image> images;
    for (std::size_t k = 0; k < saved.size(); ++k) {
        const Kind& kind = kinds[k];
        images[saved[k].path.stem().string()] = {
            kind.swipe ? generated(*kind.swipe, kind.width, kind.height)
                       : std::vector<std::uint8_t>(std::size_t{kind.width} * kind.height, 0xff),
            kind.width, kind.height, kind.ppi, kind.ppi};
    }
    const Run r = exportRun({});
    ASSERT_EQ(r.child.exitCode, 0) << r.err;
    checkFiles(images, "export");
    const auto rows = manifest();
    ASSERT_EQ(rows.size(), 8u);
    for (std::size_t k = 0; k < saved.size(); ++k) {
        EXPECT_EQ(rows[k + 1][0], "data/" + saved[k].path.filename().string());
        EXPECT_EQ(rows[k + 1][4], kinds[k].ppi == 0 ? "" : std::to_string(kinds[k].ppi));
        EXPECT_EQ(rows[k + 1][12], "RIDGESCAN\\SIMULATED");
    }
    if (onWindows()) {
        const Run reference = referenceRun({"--out", "linux"});
        ASSERT_EQ(reference.child.exitCode, 0) << reference.child.err;
        EXPECT_EQ(readBytes(out() / "manifest.csv"), readBytes(out("linux") / "manifest.csv"));
        EXPECT_EQ(decoded("export"), decoded("linux"));
    }
}

// A run again makes only what is new or changed: a new capture, a bitmap newer than its files, a
// raw file that is gone, a PNG that is not whole; the rest stays as it was, the manifest too.
TEST_F(Export, ARunAgainMakesOnlyWhatIsNewOrChanged) {
    ASSERT_EQ(run("finger:64x64*3").child.exitCode, 0);
    ASSERT_EQ(exportRun({}).child.exitCode, 0);
    const auto first = identitiesIn(out());
    Run r = exportRun({});
    EXPECT_EQ(r.child.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("3 exported (0 made, 3 up to date)"), std::string::npos) << r.out;
    EXPECT_EQ(identitiesIn(out()), first);

    ASSERT_EQ(run("finger:50x40*2").child.exitCode, 0);
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 5u);
    r = exportRun({});
    EXPECT_NE(r.out.find("5 exported (2 made, 3 up to date)"), std::string::npos) << r.out;
    auto now = identitiesIn(out());
    for (const auto& [name, identity] : first) {
        EXPECT_EQ(now[name] == identity, name != "manifest.csv") << name;
    }

    const std::string stem0 = saved[0].path.stem().string();
    const std::string stem1 = saved[1].path.stem().string();
    const std::string stem2 = saved[2].path.stem().string();
    // Its files older than it, as though it had been replaced after they were made.
    for (const fs::path& made :
         {out() / "png" / (stem0 + ".png"), out() / "raw" / (stem0 + ".raw")}) {
        fs::last_write_time(made, fs::last_write_time(saved[0].path) - std::chrono::seconds(5));
    }
    fs::remove(out() / "raw" / (stem1 + ".raw"));
    auto png = readBytes(out() / "png" / (stem2 + ".png"));
    png.resize(png.size() / 2);
    test_support::writeBytes(out() / "png" / (stem2 + ".png"), png);
    const auto before = identitiesIn(out());
    r = exportRun({});
    EXPECT_EQ(r.child.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("5 exported (3 made, 2 up to date)"), std::string::npos) << r.out;
    now = identitiesIn(out());
    for (const auto& [name, identity] : before) {
        const bool remade = name == "png/" + stem0 + ".png" || name == "raw/" + stem0 + ".raw" ||
                            name == "png/" + stem2 + ".png";
        EXPECT_EQ(now[name] == identity, !remade) << name;
    }
    EXPECT_TRUE(now.contains("raw/" + stem1 + ".raw"));
    std::map<std::string, Image> images;
    const std::pair<std::uint16_t, std::uint16_t> sizes[] = {
        {64, 64}, {64, 64}, {64, 64}, {50, 40}, {50, 40}};
    for (std::size_t k = 0; k < saved.size(); ++k) {
        images[saved[k].path.stem().string()] = {generated(k % 3, sizes[k].first, sizes[k].second),
                                                 sizes[k].first, sizes[k].second, 500, 500};
    }
    checkFiles(images, "export");

    // The last capture gone: the manifest is the one before it, cut short there.
    const auto rows = manifest();
    fs::remove(saved[4].path);
    fs::remove(file("records") / (saved[4].path.stem().string() + ".json"));
    r = exportRun({});
    EXPECT_NE(r.out.find("4 exported (0 made, 4 up to date)"), std::string::npos) << r.out;
    EXPECT_EQ(manifest(), std::vector<Row>(rows.begin(), rows.end() - 1));
}

// Run while ridgescan captures into the folder, each export takes what is saved: every row but
// the last has its files, and the last may be the capture being saved, not yet with its record.
// Once ridgescan is done, the next export has them all.
TEST_F(Export, RunBesideACapturingRidgescanItTakesWhatIsSaved) {
    int exports = 0;
    std::vector<std::string> faults;
    whileRunning_ = [&](pid_t) {
        if (exports >= 15 || !fs::exists(file("data"))) {
            return;
        }
        ++exports;
        auto saved = whileRunning_;
        whileRunning_ = nullptr;  // the export's own run is watched by no one
        const Run r = exportRun({});
        whileRunning_ = saved;
        if (r.child.exitCode != 0) {
            faults.push_back("an export ended with " + std::to_string(r.child.exitCode) + ": " +
                             r.err);
            return;
        }
        const auto rows = manifest();
        for (std::size_t k = 1; k < rows.size(); ++k) {
            const bool last = k + 1 == rows.size();
            if (rows[k][8].empty() && !(last && rows[k][10] == kNoRecord)) {
                faults.push_back("row " + std::to_string(k) + " has no PNG: " + rows[k][10]);
            }
            if (!rows[k][8].empty() && !readPng(out() / rows[k][8]).whole) {
                faults.push_back(rows[k][8] + " is not whole");
            }
        }
    };
    const Run capturing = run("finger:200x200*60", {{"RIDGESCAN_SIM_DELAY_MS", "50"}});
    whileRunning_ = nullptr;
    ASSERT_EQ(capturing.child.exitCode, 0) << capturing.err;
    EXPECT_GE(exports, 3) << "too few exports ran beside it";
    for (const std::string& fault : faults) {
        ADD_FAILURE() << fault;
    }
    const Run last = exportRun({});
    EXPECT_EQ(last.child.exitCode, 0) << last.err;
    EXPECT_NE(last.out.find("60 exported ("), std::string::npos) << last.out;
    EXPECT_EQ(last.out.find("not exported"), std::string::npos) << last.out;
}

// On a terminal, standard error shows how far the run is on one line that it clears before the
// summary; in a file (every other test), it holds nothing.
TEST_F(Export, ProgressShowsOnATerminalOnly) {
    ASSERT_EQ(run("finger:32x32*5").child.exitCode, 0);
    std::string command;
    for (const std::string& word : kRunner) {
        command += "'" + word + "' ";
    }
    command += std::string("'") + kExport + "' > summary.txt";
    ChildOptions options;
    // util-linux's script runs the command on a terminal of its own, and copies what the
    // terminal shows to its standard output.
    options.argv = {"script", "-qec", command, "/dev/null"};
    options.cwd = dir_->path();
    options.env = kRunnerEnv;
    const auto shown = test_support::runChild(options);
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("\rridgescan-export: 5 of 5 captures"), std::string::npos)
        << shown.out;
    // Cleared after it: written over with spaces (Wine's console shows that as an erased line).
    const std::string after = shown.out.substr(shown.out.rfind("5 of 5 captures") + 15);
    EXPECT_TRUE(after.find("\r" + std::string(79, ' ') + "\r") != std::string::npos ||
                after.find("\r\x1b[K") != std::string::npos)
        << "the line is not cleared: " << shown.out;
    const auto summary = readBytes(file("summary.txt"));
    EXPECT_EQ(test_support::plainLineEnds({summary.begin(), summary.end()}),
              std::string(onWindows() ? "ridgescan-export: 5 captures in export\\manifest.csv\n"
                                      : "ridgescan-export: 5 captures in export/manifest.csv\n") +
                  "ridgescan-export: 5 exported (5 made, 0 up to date)\n");
}

TEST_F(Export, OptionsAndAFolderThatIsNoCaptureFolderAreSaidAndEndWith2) {
    fs::create_directories(file("captures/data"));
    std::ofstream(file("a-file")).close();
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string out;  // found in standard output
        std::string err;  // found in standard error
    };
    const std::string tryHelp = "Try 'ridgescan-export --help'.\n";
    const std::vector<Case> cases = {
        {{"--help"}, 0, "Usage: ridgescan-export [--out FOLDER] [--ppi N] [CAPTURE-FOLDER]\n", ""},
        {{"-h"}, 0, "  --ppi N       mark the captures that declare no density", ""},
        {{"--version"}, 0, "ridgescan-export 1.0.0\n", ""},
        {{"--bogus"}, 2, "", "ridgescan-export: unknown option --bogus\n" + tryHelp},
        {{"-x", "captures"}, 2, "", "ridgescan-export: unknown option -x\n"},
        {{"--ppi"}, 2, "", "ridgescan-export: --ppi needs a value\n"},
        {{"--ppi", "0", "captures"},
         2,
         "",
         "--ppi takes a whole number of pixels per inch from 1 "
         "to 1000000, not \"0\"\n"},
        {{"--ppi=500.5", "captures"}, 2, "", "not \"500.5\""},
        {{"--ppi", "-5", "captures"}, 2, "", "not \"-5\""},
        {{"--ppi", "1000001", "captures"}, 2, "", "not \"1000001\""},
        {{"--ppi", "1000000", "captures"}, 0, "0 captures in", ""},
        {{"--out", "", "captures"}, 2, "", "ridgescan-export: --out needs a folder\n"},
        {{"captures", "other"},
         2,
         "",
         "ridgescan-export: one capture folder at most: \"captures\" and \"other\" given\n"},
        {{},
         2,
         "",
         "ridgescan-export: . has no data/ folder: name the folder ridgescan captured in\n" +
             tryHelp},
        {{"nowhere"}, 2, "", "ridgescan-export: nowhere has no data/ folder"},
        {{"a-file"}, 2, "", "ridgescan-export: a-file has no data/ folder"},
        {{"captures", "--out", "a-file/export"},
         1,
         "",
         "ridgescan-export: a-file/export cannot be "
         "made: "},
        {{"--", "captures"}, 0, "ridgescan-export: 0 captures in captures", ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& arg : c.args) {
            joined += " '" + arg + "'";
        }
        SCOPED_TRACE(joined);
        const Run r = exportRun(c.args);
        EXPECT_EQ(r.child.exitCode, c.exit) << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.exit != 0) {
            EXPECT_EQ(r.out, "");
        }
    }
    // Nothing was made where a command was refused.
    EXPECT_FALSE(fs::exists(file("export")));
    EXPECT_FALSE(fs::exists(file("nowhere")));
}

// A disk that fills up stops the run at the file that did not fit, naming it and why: the files
// that fit are whole, none is half written, the manifest is not replaced, and the run ends with
// 1. Full two ways: a file size limit, and a small tmpfs where this process may mount one.
TEST_F(Export, AFullDiskStopsAtTheFileThatDidNotFit) {
    ASSERT_EQ(run("finger:64x64,finger:400x400,finger:64x64").child.exitCode, 0);
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 3u);
    const std::string big = saved[1].path.stem().string();
    // The raw file of 400 x 400 is 160000 bytes; its PNG fits.
    fileSizeLimit_ = 145000;
    Run r = exportRun({});
    fileSizeLimit_.reset();
    EXPECT_EQ(r.child.exitCode, 1);
    EXPECT_EQ(r.out, "");
    const std::string raw =
        onWindows() ? "export\\raw\\" + big + ".raw" : "export/raw/" + big + ".raw";
    EXPECT_NE(r.err.find("ridgescan-export: " + raw + " not saved: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ridgescan-export: stopped: what was exported before stays; the "
                         "manifest is not updated\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out() / "manifest.csv"));
    EXPECT_TRUE(test_support::temporaryFilesIn(out() / "png").empty());
    EXPECT_TRUE(test_support::temporaryFilesIn(out() / "raw").empty());
    EXPECT_FALSE(fs::exists(out() / "png" / (big + ".png")) &&
                 !readPng(out() / "png" / (big + ".png")).whole);
    checkFiles({{saved[0].path.stem().string(), {generated(0, 64, 64), 64, 64, 500, 500}}},
               "export", false);
    r = exportRun({});
    EXPECT_EQ(r.child.exitCode, 0) << r.err;

    if (onWindows()) {
        return;  // the tmpfs is Linux's; the Windows builds' full disk is the size limit's
    }
    fs::create_directories(file("small"));
    if (mount("tmpfs", file("small").c_str(), "tmpfs", 0, "size=200k") != 0) {
        const std::string why =
            std::string("cannot mount a tmpfs here (") + std::strerror(errno) + "): needs root";
        if (kRequireAllSuites) {
            FAIL() << why;
        }
        test_support::reportSkipped("Export.AFullDiskStopsAtTheFileThatDidNotFit: a small tmpfs",
                                    why);
        return;
    }
    r = exportRun({"--out", "small/export"});
    EXPECT_EQ(r.child.exitCode, 1);
    EXPECT_NE(r.err.find("not saved: No space left on device\n"), std::string::npos) << r.err;
    for (const char* sub : {"", "png", "raw"}) {
        EXPECT_TRUE(test_support::temporaryFilesIn(file("small/export") / sub).empty()) << sub;
    }
    EXPECT_FALSE(fs::exists(file("small/export/manifest.csv")));
    umount2(file("small").c_str(), MNT_DETACH);
}

}  // namespace
