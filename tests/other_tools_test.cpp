// The data-set guide's commands that turn captures into what the tools that score and match
// fingerprints read, every one that Debian's packages can run, run as the guide gives them on
// captures of the program's: every PNG they make is 8-bit gray, upright (the sensor's first row
// at the top) and marked 500 ppi, and every raw file holds its capture's pixels in the sensor's
// order, with its capture's size beside it.
#include <gtest/gtest.h>
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e_config.h"
#include "tests/e2e_fixture.h"
#include "tests/test_support.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// The blocks of the guide: its runs of lines indented by four spaces.
std::vector<std::string> guideBlocks() {
    std::ifstream in(RIDGESCAN_DATA_SETS_GUIDE);
    std::vector<std::string> blocks;
    bool open = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("    ")) {
            if (!open) {
                blocks.emplace_back();
            }
            blocks.back() += line.substr(4) + "\n";
            open = true;
        } else if (!line.empty() || !open) {
            open = false;
        }
    }
    return blocks;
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

TEST_F(EndToEnd, TheDataSetGuidesBlocksMakeUprightImagesAndRawFilesOfEachCapture) {
    // Two captures, one with padded rows in its bitmap.
    const std::string script = "finger:37x21,finger:64x48";
    const Run captured = run(script);
    ASSERT_EQ(captured.child.exitCode, 0) << captured.err;
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 2u);
    const struct {
        std::uint16_t width;
        std::uint16_t height;
    } sizes[] = {{37, 21}, {64, 48}};

    // Every block but those of NIST's tools, which Debian does not package, and the line the
    // program prints.
    std::vector<std::string> runnable;
    for (const std::string& block : guideBlocks()) {
        if (block.find("nfiq") == std::string::npos && block.find("cwsq") == std::string::npos &&
            !block.starts_with("ridgescan: ")) {
            runnable.push_back(block);
        }
    }
    ASSERT_EQ(runnable.size(), 3u) << "the guide's ImageMagick, Pillow and raw export blocks";
    int pngBlocks = 0;
    int rawBlocks = 0;
    for (const std::string& block : runnable) {
        SCOPED_TRACE(block);
        fs::remove_all(file("png"));
        fs::remove_all(file("raw"));
        test_support::ChildOptions options;
        options.argv = {"/bin/bash", "-e", "-c", block};
        options.cwd = dir_->path();
        // Debian's own python3 and ImageMagick, as the guide's packages install them, ahead of
        // any other on the PATH.
        const char* path = std::getenv("PATH");
        options.env = {{"PATH", std::string("/usr/bin:/bin") + (path != nullptr ? ":" : "") +
                                    (path != nullptr ? path : "")}};
        const auto made = test_support::runChild(options);
        ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
        ASSERT_NE(fs::exists(file("png")), fs::exists(file("raw"))) << "what did it make?";
        pngBlocks += fs::exists(file("png")) ? 1 : 0;
        rawBlocks += fs::exists(file("raw")) ? 1 : 0;
        for (std::size_t i = 0; i < saved.size(); ++i) {
            const std::string stem = saved[i].path.stem().string();
            const auto pixels = generated(i, sizes[i].width, sizes[i].height);
            if (fs::exists(file("raw"))) {
                // Its bytes are the bitmap's rows in the sensor's order (the bitmap stores them
                // so, and is drawn flipped), and its size is the bitmap's own.
                SCOPED_TRACE(stem + ".raw");
                EXPECT_TRUE(test_support::readBytes(file("raw") / (stem + ".raw")) ==
                            test_support::bitmapGray(test_support::readBytes(saved[i].path)));
                EXPECT_TRUE(test_support::readBytes(file("raw") / (stem + ".raw")) == pixels);
                const auto size = test_support::readBytes(file("raw") / (stem + ".size"));
                EXPECT_EQ(
                    std::string(size.begin(), size.end()),
                    std::to_string(sizes[i].width) + " " + std::to_string(sizes[i].height) + "\n");
                continue;
            }
            const fs::path png = file("png") / (stem + ".png");
            SCOPED_TRACE(png.string());
            const Png read = readPng(png);
            EXPECT_EQ(read.width, sizes[i].width);
            EXPECT_EQ(read.height, sizes[i].height);
            EXPECT_EQ(read.bitDepth, 8);
            EXPECT_EQ(read.colorType, PNG_COLOR_TYPE_GRAY);
            // 500 pixels per inch, as pixels per metre: 500 / 0.0254.
            EXPECT_EQ(read.unit, PNG_RESOLUTION_METER);
            EXPECT_EQ(read.xPerMetre, 19685u);
            EXPECT_EQ(read.yPerMetre, 19685u);
            // The sensor's rows, first row at the top, as the capture's pixels were.
            EXPECT_TRUE(read.rows == pixels) << "not the capture's pixels, upright";
        }
    }
    EXPECT_EQ(pngBlocks, 2);
    EXPECT_EQ(rawBlocks, 1);
}

}  // namespace
