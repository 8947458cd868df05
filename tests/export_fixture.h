// What the tests of ridgescan-export share: running it as a user does, reading its manifest
// (RFC 4180) and its PNGs (libpng, to their end), telling whether a run made a file again.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e_config.h"
#include "tests/e2e_fixture.h"
#include "tests/test_support.h"

namespace export_test {

using namespace e2e;
namespace fs = std::filesystem;
using Row = std::vector<std::string>;

// The 18 columns in manifest order. csvRecords gives a record's fields in the same positions, so a
// column's index here is its index in each complete record.
inline const Row kHeader = {"file",
                            "time",
                            "width",
                            "height",
                            "ppi",
                            "ppi from",
                            "depth",
                            "compression",
                            "png",
                            "raw",
                            "note",
                            "unit",
                            "device instance id",
                            "manufacturer",
                            "model",
                            "serial number",
                            "sensor",
                            "computer"};

inline const std::string kNoRecord =
    "no record: stopped or cut off during its save (or still being saved)";
inline const std::string kNoDensity = "no density declared: its PNG has none (--ppi N gives one)";

// An RFC 4180 file's records: CRLF between them, fields quoted where they hold a comma, a quote
// or a line end. What is not so (a bare LF, a stray quote) is a failure.
inline std::vector<Row> csvRecords(const std::string& text) {
    // A record always has at least one field, so row.back() is valid from the first character on.
    // An empty line reads as a record of one empty field.
    std::vector<Row> rows;
    Row row(1);
    bool quoted = false;
    bool wasQuoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one, and the extra step skips its twin.
            // This test has to come before the closing-quote one: "a""b",c gives the fields a"b
            // and c, where the other order would end the field after a.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                row.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                // Commas and line ends are plain data here, so a quoted field can span lines.
                row.back() += c;
            }
        } else if (c == '"') {
            EXPECT_TRUE(row.back().empty() && !wasQuoted) << "a quote inside a field";
            quoted = wasQuoted = true;
        } else if (c == ',') {
            row.emplace_back();
            wasQuoted = false;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.push_back(row);
            // Back to one empty field, the state that the check after the loop expects when the
            // text ends in CRLF.
            row.assign(1, "");
            wasQuoted = false;
            ++i;
        } else {
            // The failed check does not stop the parse: the character still goes into the field,
            // so the caller gets records to compare. A CR with no LF after it lands here too and
            // is kept as data.
            EXPECT_NE(c, '\n') << "a line end that is not CRLF";
            row.back() += c;
        }
    }
    EXPECT_FALSE(quoted);
    // Text after the final CRLF would have left something in row. An empty text passes and gives
    // no records.
    EXPECT_TRUE(row.size() == 1 && row[0].empty()) << "the last record has no CRLF";
    return rows;
}

// What a test compares of a PNG. The defaults are those of a failed read. Size, depth and color
// type can be filled while whole stays false, when the image is not 8-bit gray.
struct Png {
    bool whole = false;  // read to its end, every CRC right
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int depth = 0;
    int colorType = -1;
    // True only for a pHYs chunk whose unit is the metre; x and y are then pixels per metre, not
    // per inch.
    bool phys = false;
    png_uint_32 x = 0;
    png_uint_32 y = 0;
    // One byte a pixel, rows from the top with no padding between them.
    std::vector<std::uint8_t> pixels;
};

// libpng requires that its error handler never return. This one jumps to the setjmp in
// readPngFrom, which passes on no message, only a Png that is not whole.
inline void pngError(png_structp reader, png_const_charp) {
    png_longjmp(reader, 1);
}
// Keeps libpng's warnings out of the test output; a warning does not end the read.
inline void pngWarning(png_structp, png_const_charp) {}

// Reads the PNG in `file` to its end; a Png that is not whole where libpng cannot.
inline Png readPngFrom(FILE* file) {
    Png png;
    png_structp reader =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    png_infop info = png_create_info_struct(reader);
    png_infop end = png_create_info_struct(reader);
    // Returns 0 when first called and 1 when pngError jumps back. It has to stand before the first
    // read, as any libpng call below may fail. The result is a fresh Png, so nothing half read
    // gets out.
    if (setjmp(png_jmpbuf(reader)) != 0) {  // NOLINT(cert-err52-cpp): libpng's error path
        png_destroy_read_struct(&reader, &info, &end);
        return Png{};
    }
    png_init_io(reader, file);
    png_read_info(reader, info);
    png.width = png_get_image_width(reader, info);
    png.height = png_get_image_height(reader, info);
    png.depth = png_get_bit_depth(reader, info);
    png.colorType = png_get_color_type(reader, info);
    int unit = 0;
    png.phys =
        png_get_pHYs(reader, info, &png.x, &png.y, &unit) != 0 && unit == PNG_RESOLUTION_METER;
    // The buffer and the row offsets count one byte a pixel, which holds for this format alone.
    if (png.depth == 8 && png.colorType == PNG_COLOR_TYPE_GRAY) {
        png.pixels.resize(std::size_t{png.width} * png.height);
        for (std::uint32_t row = 0; row < png.height; ++row) {
            png_read_row(reader, png.pixels.data() + std::size_t{row} * png.width, nullptr);
        }
        // Reads what follows the pixels up to the end chunk, so a file cut off after its last row
        // still fails. That is why whole is set only after this call.
        png_read_end(reader, end);
        png.whole = true;
    }
    png_destroy_read_struct(&reader, &info, &end);
    return png;
}

inline Png readPng(const fs::path& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return Png{};
    }
    // An error inside libpng also comes back as a normal return, so the file is closed on both
    // paths.
    Png png = readPngFrom(file);
    std::fclose(file);
    return png;
}

// An inch is 0.0254 m, and adding 0.5 rounds to the nearest whole number: 500 ppi is 19685.04, so
// 19685; 300 ppi is 11811.02, so 11811.
inline png_uint_32 perMetre(unsigned ppi) {
    return static_cast<png_uint_32>(ppi / 0.0254 + 0.5);
}

// What a file is, to tell whether a run made it again: its inode and its time.
struct Identity {
    // A file replaced by a new one shows in the inode, one rewritten in place shows in the time,
    // so both are compared.
    ino_t inode = 0;
    std::int64_t modified = 0;
    bool operator==(const Identity&) const = default;
};

// A symbolic link is looked at itself, not followed. A path that cannot be read gives the all-zero
// Identity, so two missing files compare equal.
inline Identity identityOf(const fs::path& path) {
    struct stat s = {};
    if (lstat(path.c_str(), &s) != 0) {
        return {};
    }
    // Nanoseconds since the epoch, in 64 bits before the multiplication so that the product fits.
    return {s.st_ino, std::int64_t{s.st_mtim.tv_sec} * 1000000000 + s.st_mtim.tv_nsec};
}

// Keyed by the path below the folder with forward slashes. Taken before and after a run, two of
// these maps show which files were added, removed or made again.
inline std::map<std::string, Identity> identitiesIn(const fs::path& folder) {
    std::map<std::string, Identity> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            found[fs::relative(entry.path(), folder).generic_string()] = identityOf(entry.path());
        }
    }
    return found;
}

// Tests lay out captures with bitmap and record, run the exporter, then judge its folder with
// manifest, checkFiles or decoded. Inputs and output folders all lie under the fixture's own
// directory.
class Export : public EndToEnd {
  protected:
    // The caller passes arguments only; the program's path is put in front of them here.
    Run exportRun(std::vector<std::string> args,
                  std::vector<std::pair<std::string, std::string>> env = {},
                  const char* program = kExport) {
        args.insert(args.begin(), program);
        return runArgv(std::move(args), nullptr, std::move(env));
    }

    // The Linux build's run, for the Windows builds' files to be compared with.
    Run referenceRun(std::vector<std::string> args) {
        const std::vector<std::string> runner = kRunner;
        args.insert(args.begin(), kExportReference);
        ChildOptions options;
        options.argv = std::move(args);
        options.cwd = dir_->path();
        // Only the child's result is filled in; the other two members stay empty, so a caller has
        // to look at child.
        return {test_support::runChild(options), {}, {}};
    }

    fs::path out(const std::string& name = "export") const { return dir_->path() / name; }

    // The manifest's records, its byte-order mark checked and taken off.
    std::vector<Row> manifest(const std::string& folder = "export") const {
        const auto bytes = readBytes(out(folder) / "manifest.csv");
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF")) << "no byte-order mark";
        // Three bytes come off even when the mark's check failed, and a shorter text is passed on
        // whole, since substr would throw beyond its end.
        return csvRecords(text.size() >= 3 ? text.substr(3) : text);
    }

    // Writes the bitmap alone. A capture that should also have a record needs a call of record
    // with the same stem.
    void bitmap(const std::string& stem, const std::vector<std::uint8_t>& gray, std::uint32_t w,
                std::uint32_t h) {
        fs::create_directories(file("data"));
        test_support::writeBytes(file("data") / (stem + ".bmp"),
                                 test_support::bitmapFile(gray, w, h));
    }

    // Starts from a complete record of a 4 x 3 capture at 500 ppi. A bitmap of another size needs
    // its width and height given in fields, since nothing is read from the bitmap.
    void record(const std::string& stem, const nlohmann::json& fields) {
        fs::create_directories(file("records"));
        nlohmann::json r = {
            {"file", "data/" + stem + ".bmp"},
            {"time", "2026-12-15T09:00:00.000Z"},
            {"width", 4},
            {"height", 3},
            {"density", {{"declared", "500 x 500 ppi"}, {"ppi", {500, 500}}}},
            {"pixel_depth", 8},
            {"compression", "uncompressed"},
            {"finger_images", 1},
            {"views", 1},
            {"dump", true},
            {"unit", {{"id", 1}}},
            {"run",
             {{"started", "2026-12-15T08:59:00.000Z"}, {"computer", "LAB-PC-3"}, {"process", 7}}},
            {"program", "ridgescan 1.0.0"}};
        // Replaces whole top-level values and does not merge inside them: a density given with
        // only "declared" loses its "ppi". A null leaves the defaults as they are.
        if (fields.is_object()) {
            r.update(fields);
        }
        // The temporary stream closes at the end of this statement, so the record is on disk
        // before a run starts.
        std::ofstream(file("records") / (stem + ".json"), std::ios::binary) << r.dump(2) << "\n";
    }

    // Checks that each exported file of `expected` (stem: pixels, width, height, its pHYs in
    // ppi or 0) is whole and right; `exact`: and that nothing else is in png/ and raw/.
    struct Image {
        std::vector<std::uint8_t> pixels;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        unsigned ppiX = 0;
        unsigned ppiY = 0;
    };
    void checkFiles(const std::map<std::string, Image>& expected, const std::string& folder,
                    bool exact = true) {
        for (const auto& [stem, image] : expected) {
            SCOPED_TRACE(stem);
            const Png png = readPng(out(folder) / "png" / (stem + ".png"));
            // Leaves this function at the first unreadable PNG, so the later stems and the folder
            // listing go unchecked; the calling test itself goes on.
            ASSERT_TRUE(png.whole) << "libpng cannot read it whole as 8-bit gray";
            EXPECT_EQ(png.width, image.width);
            EXPECT_EQ(png.height, image.height);
            // Compared inside EXPECT_TRUE so that a mismatch prints this message and not every
            // pixel.
            EXPECT_TRUE(png.pixels == image.pixels)
                << "not its pixels, the sensor's first row on top";
            // ppiX alone decides whether a density is expected; with 0 there, ppiY is not looked
            // at.
            EXPECT_EQ(png.phys, image.ppiX != 0);
            if (image.ppiX != 0) {
                EXPECT_EQ(png.x, perMetre(image.ppiX));
                EXPECT_EQ(png.y, perMetre(image.ppiY));
            }
            EXPECT_TRUE(readBytes(out(folder) / "raw" / (stem + ".raw")) == image.pixels);
        }
        if (exact) {
            for (const char* sub : {"png", "raw"}) {
                std::set<std::string> names;
                for (const auto& entry : fs::directory_iterator(out(folder) / sub)) {
                    // Names are compared without their extension, and a leftover temporary file
                    // counts as an extra one.
                    names.insert(entry.path().stem().string());
                }
                std::set<std::string> stems;
                for (const auto& entry : expected) {
                    stems.insert(entry.first);
                }
                EXPECT_EQ(names, stems) << sub;
            }
        }
    }

    // What every exported file of one export folder is, decoded, for comparing two of them.
    // Temporary files and the lock file are left out.
    std::map<std::string, std::vector<std::uint8_t>> decoded(const std::string& folder) const {
        std::map<std::string, std::vector<std::uint8_t>> files;
        for (const char* sub : {"png", "raw"}) {
            // A missing subfolder adds no entries and is no failure here, unlike in checkFiles,
            // where listing it would throw.
            if (!fs::is_directory(out(folder) / sub)) {
                continue;
            }
            for (const auto& entry : fs::directory_iterator(out(folder) / sub)) {
                if (entry.path().filename().string().starts_with("~rs")) {
                    continue;
                }
                const std::string name = std::string(sub) + "/" + entry.path().filename().string();
                if (std::string_view(sub) == "raw") {
                    files[name] = readBytes(entry.path());
                    continue;
                }
                const Png png = readPng(entry.path());
                // The pixels, then six values of four bytes each, low byte first: a 4 x 3 image
                // gives 12 + 24 = 36 bytes, and a width of 256 is stored as 0, 1, 0, 0. Two PNGs
                // that differ only in how they were compressed come out equal.
                std::vector<std::uint8_t> summary = png.pixels;
                for (std::uint32_t value :
                     {png.width, png.height, png.x, png.y, static_cast<std::uint32_t>(png.phys),
                      static_cast<std::uint32_t>(png.whole)}) {
                    for (int i = 0; i < 4; ++i) {
                        summary.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
                    }
                }
                files[name] = summary;
            }
        }
        return files;
    }

    std::vector<std::uint8_t> gray(std::size_t count, std::uint8_t seed) const {
        std::vector<std::uint8_t> pixels(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Wraps at 256: seed 0 gives 0, 37, 74 and, at i = 7, 259 - 256 = 3. As 37 is odd, 256
            // pixels pass before the pattern repeats, so shifted or swapped rows usually show, and
            // another seed changes every pixel.
            pixels[i] = static_cast<std::uint8_t>(seed + i * 37);
        }
        return pixels;
    }
};

}  // namespace export_test
