#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/capture_cycle.h"
#include "output/bitmap_image.h"
#include "output/native_file.h"
#include "output/output_file.h"
#include "output/pixel_rows.h"
#include "output/raw_dump.h"
#include "output/rgba_pixel.h"
#include "sample/capture_path.h"
#include "tests/fs_faults.h"
#include "tests/test_support.h"

namespace {

using test_support::CoutCapture;
using test_support::le16;
using test_support::le32;
using test_support::readBytes;
using test_support::ScratchDir;

std::vector<std::uint8_t> writeBitmap(const std::vector<std::uint8_t>& gray, std::uint32_t width,
                                      std::uint32_t height) {
    BitmapImage image;
    image.fromGrayPixels(gray, width, height);
    std::filesystem::remove("image.bmp");  // a bitmap never replaces one
    image.writeToFile("image.bmp");
    return readBytes("image.bmp");
}

TEST(BitmapImage, ThreeByTwoFixtureIsExactToTheByte) {
    ScratchDir dir;
    const auto file = writeBitmap({10, 20, 30, 40, 50, 60}, 3, 2);
    const std::vector<std::uint8_t> expected = {
        'B', 'M', 78, 0,  0,  0,  0,  0,  0,  0, 54, 0, 0, 0,                     // file header
        40,  0,   0,  0,  3,  0,  0,  0,  2,  0, 0,  0, 1, 0, 24, 0, 0, 0, 0, 0,  // info header
        24,  0,   0,  0,  0,  0,  0,  0,  0,  0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0,  //
        10,  10,  10, 20, 20, 20, 30, 30, 30, 0, 0,  0,                           // gray row 0
        40,  40,  40, 50, 50, 50, 60, 60, 60, 0, 0,  0};                          // gray row 1
    EXPECT_EQ(file, expected);
}

// Counts the bytes taken from it, and takes them from the default resource.
class CountingMemory : public std::pmr::memory_resource {
  public:
    std::size_t taken() const { return taken_; }

  private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        taken_ += bytes;
        return std::pmr::get_default_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
        std::pmr::get_default_resource()->deallocate(p, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }
    std::size_t taken_ = 0;
};

// The headers hold the image and file sizes in 32 bits: from 4 GiB on they would wrap. Such an
// image is refused like a file that failed, before its pixels take any memory.
TEST(BitmapImage, SizesAtTheFormatsEdgeAndNoFileBeyondIt) {
    struct Edge {
        std::uint32_t width;
        std::uint32_t height;
        std::uint64_t fileSize;
        bool fits;
    };
    const Edge edges[] = {
        {37837, 37837, 4294953598u, true},    // the largest square that fits
        {37838, 37838, 4295218462u, false},   //
        {65535, 21845, 4294901814u, true},    // the widest sensor row, as many rows as fit
        {65535, 21846, 4295098422u, false},   // one more row
        {65535, 65535, 12884705334u, false},  // the largest a sample can claim
        {21846, 65535, 4295163954u, false},   // the tallest, as many columns as fit, one more
    };
    for (const Edge& e : edges) {
        SCOPED_TRACE(std::to_string(e.width) + "x" + std::to_string(e.height));
        const BitmapSizes sizes = bitmapSizes(e.width, e.height, 0);
        EXPECT_EQ(sizes.fileSize, e.fileSize);
        EXPECT_EQ(sizes.imageSize + 54, sizes.fileSize);
        EXPECT_EQ(sizes.fitTheFormat(), e.fits);
        if (e.fits) {
            continue;  // written, it would take gigabytes; the small sizes below are written
        }
        ScratchDir dir;
        CountingMemory memory;
        CoutCapture out;
        {
            BitmapImage image(&memory);
            image.fromGrayPixels({}, e.width, e.height);
            image.writeToFile("image.bmp");
        }
        EXPECT_EQ(memory.taken(), 0u);
        EXPECT_EQ(out.text(), "image.bmp\n");
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST(BitmapImage, HeadersAndLengthForEveryPaddingAndEmptyImages) {
    ScratchDir dir;
    struct Size {
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t padding;
    };
    const Size sizes[] = {{1, 3, 1}, {2, 2, 2}, {3, 1, 3}, {4, 1, 0}, {5, 2, 1}, {6, 1, 2},
                          {7, 3, 3}, {8, 2, 0}, {0, 0, 0}, {0, 5, 0}, {5, 0, 1}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        std::vector<std::uint8_t> gray(std::size_t{s.width} * s.height);
        for (std::size_t i = 0; i < gray.size(); ++i) {
            gray[i] = static_cast<std::uint8_t>(i * 37 + 1);
        }
        const auto file = writeBitmap(gray, s.width, s.height);
        const std::uint32_t imageSize = s.height * (3 * s.width + s.padding);
        ASSERT_EQ(file.size(), 54u + imageSize);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(le32(file, 2), file.size());
        EXPECT_EQ(le32(file, 6), 0u);
        EXPECT_EQ(le32(file, 10), 54u);
        EXPECT_EQ(le32(file, 14), 40u);
        EXPECT_EQ(le32(file, 18), s.width);
        EXPECT_EQ(le32(file, 22), s.height);
        EXPECT_EQ(le16(file, 26), 1u);
        EXPECT_EQ(le16(file, 28), 24u);
        EXPECT_EQ(le32(file, 30), 0u);
        EXPECT_EQ(le32(file, 34), imageSize);
        for (std::size_t at = 38; at < 54; at += 4) {
            EXPECT_EQ(le32(file, at), 0u);
        }
        EXPECT_EQ(test_support::bitmapGray(file), gray);  // gray row 0 is the first file row
    }
}

TEST(BitmapImage, GrayBufferOfTheWrongLengthNeverOverrunsThePixels) {
    ScratchDir dir;
    // Too short: the missing pixels are black, the file is still complete.
    auto file = writeBitmap({9, 9, 9}, 2, 3);
    ASSERT_EQ(file.size(), 54u + 3 * 8);
    EXPECT_EQ(test_support::bitmapGray(file), (std::vector<std::uint8_t>{9, 9, 9, 0, 0, 0}));
    // Too long: the extra bytes are ignored.
    file = writeBitmap({1, 2, 3, 4, 5}, 2, 1);
    EXPECT_EQ(test_support::bitmapGray(file), (std::vector<std::uint8_t>{1, 2}));
}

TEST(BitmapImage, RecordFilledByHandIsWrittenBlueGreenRedWithoutAlpha) {
    ScratchDir dir;
    // Widths around the writer's groups of four and sixteen pixels; every pixel different in
    // each channel.
    for (const std::uint32_t width : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 15u, 16u, 17u, 33u}) {
        SCOPED_TRACE(width);
        const std::uint32_t height = 2;
        BitmapImage image;
        image.fromGrayPixels(std::vector<std::uint8_t>(std::size_t{width} * height), width, height);
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            const auto v = static_cast<std::uint8_t>(4 * i);
            image.pixels[i] =
                RgbaPixel{static_cast<std::uint8_t>(v + 1), static_cast<std::uint8_t>(v + 2),
                          static_cast<std::uint8_t>(v + 3), 0x55};
        }
        std::filesystem::remove("image.bmp");
        image.writeToFile("image.bmp");
        std::vector<std::uint8_t> expected;
        for (std::size_t k = 0; k < height; ++k) {
            const std::size_t row = height - 1 - k;  // the writer starts at the last entry row
            for (std::size_t c = 0; c < width; ++c) {
                const RgbaPixel& p = image.pixels[row * width + c];
                expected.insert(expected.end(), {p.blue, p.green, p.red});
            }
            expected.insert(expected.end(), width % 4, 0);
        }
        const auto file = readBytes("image.bmp");
        ASSERT_EQ(file.size(), 54u + expected.size());
        EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 54, file.end()), expected);
    }
}

TEST(PixelRows, EveryCountGivesOpaqueGrayAndNothingPastTheEnd) {
    using RowWriter = void (*)(RgbaPixel*, const std::uint8_t*, std::size_t);
    const std::pair<const char*, RowWriter> writers[] = {
        {"putGrayRow", putGrayRow},
        {"putGrayRowPortable", putGrayRowPortable},
        {"putGrayRowAroundCache", putGrayRowAroundCache}};
    constexpr RgbaPixel kCanary{0xC5, 0xC6, 0xC7, 0xC8};
    constexpr std::size_t kCanaryPixels = 8;
    for (const auto& [name, write] : writers) {
        for (const std::size_t count : {0, 1, 3, 15, 16, 17, 31, 32, 33, 256, 1001}) {
            // The pixels start 0 to 15 entries into their storage, so that every way of
            // meeting a 64-byte boundary is taken; the gray values start one byte into theirs.
            for (std::size_t offset = 0; offset < 16; ++offset) {
                SCOPED_TRACE(std::string(name) + ", " + std::to_string(count) + " pixels at " +
                             std::to_string(offset));
                std::vector<std::uint8_t> gray(count + 1);
                for (std::size_t i = 0; i < gray.size(); ++i) {
                    gray[i] = static_cast<std::uint8_t>(i * 37 + 11);
                }
                std::vector<RgbaPixel> out(offset + count + kCanaryPixels, kCanary);
                write(out.data() + offset, gray.data() + 1, count);
                for (std::size_t i = 0; i < out.size(); ++i) {
                    const bool written = i >= offset && i < offset + count;
                    const std::uint8_t g = written ? gray[i - offset + 1] : 0;
                    ASSERT_TRUE(out[i] == (written ? RgbaPixel{g, g, g, 255} : kCanary))
                        << "entry " << i;
                }
            }
        }
    }
}

TEST(BitmapImage, RecordTooLargeForTheCacheIsFilledLikeAnyOther) {
    // Over 32 MiB of record, and an odd width so that rows start off 16-byte boundaries.
    const std::uint32_t width = 2901;
    const std::uint32_t height = 2900;
    std::vector<std::uint8_t> gray(std::size_t{width} * height);
    for (std::size_t i = 0; i < gray.size(); ++i) {
        gray[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 11));
    }
    BitmapImage image;
    image.fromGrayPixels(gray, width, height);
    ASSERT_EQ(image.pixels.size(), gray.size());
    std::size_t wrong = 0;
    for (std::size_t row = 0; row < height; ++row) {
        for (std::size_t c = 0; c < width; ++c) {
            const std::uint8_t g = gray[(height - 1 - row) * width + c];
            wrong += image.pixels[row * width + c] == RgbaPixel{g, g, g, 255} ? 0 : 1;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(PixelRows, EveryCountGivesBlueGreenRedAndNothingPastTheEnd) {
    using RowWriter = std::uint8_t* (*)(std::uint8_t*, const RgbaPixel*, std::size_t);
    const std::pair<const char*, RowWriter> writers[] = {{"putBgrRow", putBgrRow},
                                                         {"putBgrRowPortable", putBgrRowPortable}};
    // Counts around the groups of 4 and 16 pixels, and a typical sensor row.
    std::vector<std::size_t> counts;
    for (std::size_t n = 0; n <= 50; ++n) {
        counts.push_back(n);
    }
    counts.push_back(256);
    counts.push_back(1001);
    constexpr std::uint8_t kCanary = 0xC5;
    constexpr std::size_t kCanaryBytes = 32;
    for (const auto& [name, write] : writers) {
        for (const std::size_t count : counts) {
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(count) + " pixels");
            // The pixels start one entry into their storage, the output one byte into its own,
            // so that nothing relies on 16-byte alignment.
            std::vector<RgbaPixel> storage(count + 1);
            for (std::size_t i = 0; i < storage.size(); ++i) {
                const auto v = static_cast<std::uint8_t>(i * 37 + 11);
                storage[i] =
                    RgbaPixel{v, static_cast<std::uint8_t>(v ^ 0x5A),
                              static_cast<std::uint8_t>(v + 101), static_cast<std::uint8_t>(v * 3)};
            }
            const std::span<const RgbaPixel> pixels(storage.data() + 1, count);
            std::vector<std::uint8_t> expected;
            for (const RgbaPixel& p : pixels) {
                expected.insert(expected.end(), {p.blue, p.green, p.red});
            }
            std::vector<std::uint8_t> out(3 * count + 1 + kCanaryBytes, kCanary);
            const std::uint8_t* end = write(out.data() + 1, pixels.data(), count);
            EXPECT_EQ(end, out.data() + 1 + 3 * count);
            EXPECT_EQ(out[0], kCanary) << "written before the start";
            EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 1, out.begin() + 1 + 3 * count),
                      expected);
            EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 1 + 3 * count, out.end()),
                      std::vector<std::uint8_t>(kCanaryBytes, kCanary))
                << "written past the end";
        }
    }
}

// Every gray row in its place in the file, with the processor's fastest code and with the
// portable code alone (a processor without SSSE3), at sizes where the writer's blocks of rows
// (about 1 MiB each) end inside the image or exactly at its end, and where a record too large for
// the cache has its streamed rows end inside a row or at a row's end.
TEST(BitmapImage, EveryRowInItsPlaceWhereBlocksAndStreamedRowsEnd) {
    ScratchDir dir;
    struct Size {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
    };
    const Size sizes[] = {
        {"0 x 0", 0, 0},
        {"1 x 1", 1, 1},
        {"no columns", 0, 5},
        {"no rows", 5, 0},
        {"odd widths in one block", 3, 5},
        {"odd widths in one block, wider", 17, 9},
        {"two blocks and two rows of a third, padded", 1001, 700},  // 349 rows a block
        {"one block exactly", 1024, 341},                           // 3072 bytes a row
        {"one row into the second block", 1024, 342},
        {"streamed rows ending inside a row", 2901, 2900},  // a record over 32 MiB
        {"streamed rows ending at a row's end", 4096, 2100},
    };
    for (const bool portable : {false, true}) {
        usePortableRowsOnly(portable);
        for (const Size& size : sizes) {
            SCOPED_TRACE(std::string(size.name) + (portable ? ", portable code" : ""));
            std::vector<std::uint8_t> gray(std::size_t{size.width} * size.height);
            for (std::size_t i = 0; i < gray.size(); ++i) {
                gray[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9) ^ (i >> 17));
            }
            const auto file = writeBitmap(gray, size.width, size.height);
            ASSERT_EQ(file.size(), bitmapSizes(size.width, size.height, 0).fileSize);
            EXPECT_TRUE(test_support::bitmapGray(file) == gray);
        }
    }
    usePortableRowsOnly(false);
}

using test_support::namesIn;

TEST(OutputFile, ReplacesTheFileWholeAndWritesAreBinary) {
    ScratchDir dir;
    const std::uint8_t longer[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::uint8_t shorter[] = {0x0A, 0x0D, 0x0A};
    {
        OutputFile file("out.bin");
        file.write(longer, sizeof longer);
        file.close();
    }
    CoutCapture out;
    {
        OutputFile file("out.bin");
        file.write(shorter, 1);
        file.write(shorter + 1, 2);
        // Until it is closed, the new bytes are only under the temporary name and the old file
        // is whole.
        EXPECT_EQ(readBytes("out.bin"), std::vector<std::uint8_t>(longer, longer + 8));
        const auto names = namesIn(dir.path());
        ASSERT_EQ(names.size(), 2u);
        EXPECT_TRUE(test_support::regexMatch(names[1], R"(~rs[0-9a-f]{4}\.tmp)")) << names[1];
        file.close();
    }
    EXPECT_EQ(readBytes("out.bin"), (std::vector<std::uint8_t>{0x0A, 0x0D, 0x0A}));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(out.text(), "");
}

// Windows limits a whole path to 260 characters: a folder that can hold a file's name can hold
// its temporary name too. And the next start's cleanup finds each of them where it was made.
TEST(OutputFile, TemporaryNamesAreNoLongerThanTheirFilesAndTheCleanupKnowsThem) {
    ScratchDir dir;
    std::filesystem::create_directory("data");
    const std::string longest = "data/ridgeScan_65535.12.31.23.59.59.999.bmp";
    const std::string usual = "data/ridgeScan_2026.12.15.9.0.15.733.bmp";
    const std::string shortest = "data/" + std::string(kShortestCaptureFileName);
    const std::string paths[] = {kRawDumpPath,
                                 shortest,
                                 usual,
                                 longest,
                                 numberedName(shortest, 2),
                                 numberedName(usual, 2),
                                 numberedName(longest, 100000)};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        for (const std::uint64_t random : {std::uint64_t{0}, ~std::uint64_t{0}}) {
            const std::string temporary = temporaryName(path, random);
            EXPECT_LE(temporary.size(), path.size()) << temporary;
            EXPECT_EQ(native_file::folderOf(temporary), native_file::folderOf(path));
            EXPECT_TRUE(test_support::regexMatch(temporary.substr(temporary.find_last_of('/') + 1),
                                                 R"(~rs[0-9a-f]{4,16}\.tmp)"))
                << temporary;
            std::ofstream(temporary) << "partial";
        }
    }
    // The most digits wherever the name leaves room, each from the random value: the dump has
    // 4, every capture 16.
    const std::pair<std::string, std::string> most[] = {{kRawDumpPath, R"(~rs[0-9a-f]{4}\.tmp)"},
                                                        {shortest, R"(data/~rs[0-9a-f]{16}\.tmp)"}};
    for (const auto& [path, pattern] : most) {
        const std::uint64_t random = 0x0123456789abcdefu;
        EXPECT_TRUE(test_support::regexMatch(temporaryName(path, random), pattern)) << path;
        EXPECT_NE(temporaryName(path, random), temporaryName(path, ~random)) << path;
    }
    tidyOutputFolders();
    EXPECT_TRUE(test_support::temporaryFilesIn(".").empty());
}

TEST(OutputFile, NeverClosedLeavesTheOldFileAndNoTemporary) {
    ScratchDir dir;
    writeRawDump(std::vector<std::uint8_t>{9, 9});
    {
        OutputFile file("rawData.bin");
        const std::uint8_t byte = 1;
        file.write(&byte, 1);
    }
    EXPECT_EQ(readBytes("rawData.bin"), (std::vector<std::uint8_t>{9, 9}));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"rawData.bin"});
}

// Lowers this process's file size limit for the object's life: writes past it fail as on a full
// disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &old_);
        const rlimit lowered{bytes, old_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_{};
    void (*oldHandler_)(int);
};

// Every file and folder below `dir` by its relative name: a file's bytes, "<folder>" or "<link>".
std::map<std::string, std::string> treeOf(const std::filesystem::path& dir) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string name = std::filesystem::relative(entry.path(), dir).string();
        if (entry.is_symlink()) {
            tree[name] = "<link>";
        } else if (entry.is_directory()) {
            tree[name] = "<folder>";
        } else {
            const auto bytes = readBytes(entry.path());
            tree[name] = std::string(bytes.begin(), bytes.end());
        }
    }
    return tree;
}

// Whatever fails, one line names the file, under the name it failed under, and nothing is left
// but what was there before and files that are whole under their names.
TEST(OutputFile, EveryFailurePrintsOnePathAndLeavesOnlyWholeFiles) {
    namespace fs = std::filesystem;
    const std::string written(2000, '\x02');
    auto put = [](const char* path, const std::string& text) { std::ofstream(path) << text; };
    using Tree = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        std::function<void()> before;  // what the folder holds first
        const char* path;
        OutputFile::Existing existing;
        fs_faults::Faults faults;
        rlim_t sizeLimit;  // 0: none
        bool createFails;  // its line is out as soon as it is made
        const char* out;
        Tree after;
    };
    const auto keep = OutputFile::Existing::Keep;
    const auto replace = OutputFile::Existing::Replace;
    const Case cases[] = {
        {"its folder is missing",
         [] {},
         "missing/ridgeScan_2026.1.1.0.0.0.0.bmp",
         keep,
         {},
         0,
         true,
         "missing/ridgeScan_2026.1.1.0.0.0.0.bmp\n",
         {}},
        {"the current folder is at its name", [] {}, ".", replace, {}, 0, false, ".\n", {}},
        {"a folder is at the dump's name",
         [] { fs::create_directory("rawData.bin"); },
         "rawData.bin",
         replace,
         {},
         0,
         false,
         "rawData.bin\n",
         {{"rawData.bin", "<folder>"}}},
        {"a full disk: writes past 1000 bytes fail",
         [] {},
         "full.bin",
         replace,
         {},
         1000,
         false,
         "full.bin\n",
         {}},
        {"the dump's sync fails",
         [&] { put("rawData.bin", "old"); },
         "rawData.bin",
         replace,
         {.fileSyncError = EIO},
         0,
         false,
         "rawData.bin\n",
         {{"rawData.bin", "old"}}},
        {"a capture's sync fails",
         [] { fs::create_directory("data"); },
         "data/a.bmp",
         keep,
         {.fileSyncError = EIO},
         0,
         false,
         "data/a.bmp\n",
         {{"data", "<folder>"}}},
        {"a read-only dump, kept for root too",
         [&] {
             put("rawData.bin", "old");
             fs::permissions("rawData.bin", fs::perms::owner_read | fs::perms::group_read |
                                                fs::perms::others_read);
         },
         "rawData.bin",
         replace,
         {},
         0,
         false,
         "rawData.bin\n",
         {{"rawData.bin", "old"}}},
        {"a capture's move fails in every way",
         [] { fs::create_directory("data"); },
         "data/b.bmp",
         keep,
         {.noReplaceError = EIO, .renameError = EIO, .linkError = EIO},
         0,
         false,
         "data/b.bmp\n",
         {{"data", "<folder>"}}},
        // The name it failed under is the numbered one it was being moved to, not the capture's
        // own, which another file has, whole.
        {"a capture's own name taken, the move to the next one fails in every way",
         [&] {
             fs::create_directory("data");
             put("data/b.bmp", "first");
         },
         "data/b.bmp",
         keep,
         {.noReplaceError = EIO, .linkError = EIO, .failPlainRenames = 0b1},
         0,
         false,
         "data/b-2.bmp\n",
         {{"data", "<folder>"}, {"data/b.bmp", "first"}}},
        // The disk's own error after the move: whole under its (numbered) name, which may not
        // survive a power cut.
        {"the folder's sync fails after a capture's move",
         [&] {
             fs::create_directory("data");
             put("data/a.bmp", "first");
         },
         "data/a.bmp",
         keep,
         {.folderSyncError = EIO},
         0,
         false,
         "data/a-2.bmp\n",
         {{"data", "<folder>"}, {"data/a.bmp", "first"}, {"data/a-2.bmp", written}}},
        {"the folder's sync fails after the dump's move",
         [&] { put("rawData.bin", "old"); },
         "rawData.bin",
         replace,
         {.folderSyncError = EIO},
         0,
         false,
         "rawData.bin\n",
         {{"rawData.bin", written}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        c.before();
        CoutCapture out;
        {
            const fs_faults::Injected faults(c.faults);
            std::optional<FileSizeLimit> limit;
            if (c.sizeLimit > 0) {
                limit.emplace(c.sizeLimit);
            }
            OutputFile file(c.path, c.existing);
            EXPECT_EQ(out.text(), c.createFails ? c.out : "");
            file.write(reinterpret_cast<const std::uint8_t*>(written.data()), 1);
            file.write(reinterpret_cast<const std::uint8_t*>(written.data()) + 1,
                       written.size() - 1);
            file.close();
            file.close();
            // What the capture's line on standard error is made from says the same.
            EXPECT_FALSE(file.saved());
            EXPECT_EQ(file.name() + "\n", c.out);
        }
        EXPECT_EQ(out.text(), c.out);
        EXPECT_EQ(treeOf(dir.path()), c.after);
    }
}

TEST(NativeFile, CreatingANewFileNeverOpensWhatIsThere) {
    ScratchDir dir;
    {
        std::ofstream target("target");
        target << "keep";
    }
    std::filesystem::create_symlink("target", "link");
    std::filesystem::create_symlink("nowhere", "dangling");
    std::filesystem::create_directory("folder");
    for (const char* path : {"target", "link", "dangling", "folder"}) {
        SCOPED_TRACE(path);
        native_file::File file;
        EXPECT_EQ(native_file::createNew(path, "", file), native_file::CreateResult::NameTaken);
        EXPECT_FALSE(file);
    }
    native_file::File file;
    EXPECT_EQ(native_file::createNew("missing/new", "", file), native_file::CreateResult::Failed);
    EXPECT_FALSE(file);
    EXPECT_EQ(readBytes("target"), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(std::filesystem::exists("nowhere"));
}

TEST(OutputFile, KeepingNeverReplacesAndTakesTheNextNumberedName) {
    ScratchDir dir;
    std::filesystem::create_directory("data");
    {
        std::ofstream("data/a.1.bmp") << "first";
        std::ofstream("target") << "keep";
    }
    std::filesystem::create_symlink("../target", "data/a.1-2.bmp");
    std::filesystem::create_symlink("nowhere", "data/a.1-3.bmp");
    CoutCapture out;
    for (const std::uint8_t byte : {std::uint8_t{4}, std::uint8_t{5}}) {
        OutputFile file("data/a.1.bmp", OutputFile::Existing::Keep);
        file.write(&byte, 1);
        file.close();
    }
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(readBytes("data/a.1.bmp"), (std::vector<std::uint8_t>{'f', 'i', 'r', 's', 't'}));
    EXPECT_EQ(readBytes("target"), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_TRUE(std::filesystem::is_symlink("data/a.1-2.bmp"));
    EXPECT_TRUE(std::filesystem::is_symlink("data/a.1-3.bmp"));
    EXPECT_EQ(readBytes("data/a.1-4.bmp"), std::vector<std::uint8_t>{4});
    EXPECT_EQ(readBytes("data/a.1-5.bmp"), std::vector<std::uint8_t>{5});
    EXPECT_EQ(namesIn("data").size(), 5u);

    struct Case {
        const char* path;
        unsigned n;
        const char* numbered;
    };
    const Case cases[] = {
        {"data/ridgeScan_2026.1.1.0.0.0.0.bmp", 2, "data/ridgeScan_2026.1.1.0.0.0.0-2.bmp"},
        {"rawData.bin", 17, "rawData-17.bin"},
        {"plain", 3, "plain-3"},
        {"dir.d/plain", 2, "dir.d/plain-2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(numberedName(c.path, c.n), c.numbered);
    }
}

TEST(OutputFile, ReplacedFileKeepsItsPermissionsAndOwner) {
    ScratchDir dir;
    namespace fs = std::filesystem;
    for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                                 fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_read,
                                 fs::perms::owner_all | fs::perms::group_read}) {
        SCOPED_TRACE(static_cast<int>(mode));
        writeRawDump(std::vector<std::uint8_t>{1});
        fs::permissions("rawData.bin", mode);
        // Root may give the file away; the new one goes to the same owner and group.
        const bool giveAway = geteuid() == 0;
        if (giveAway) {
            ASSERT_EQ(chown("rawData.bin", 65534, 65534), 0);
        }
        // The rights are on the new file before its first byte, whatever the umask gives.
        const mode_t oldMask = umask(022);
        {
            OutputFile file("rawData.bin");
            const auto temporaries = test_support::temporaryFilesIn(".");
            ASSERT_EQ(temporaries.size(), 1u);
            struct stat st = {};
            ASSERT_EQ(stat(temporaries[0].c_str(), &st), 0);
            EXPECT_EQ(st.st_size, 0);
            EXPECT_EQ(static_cast<fs::perms>(st.st_mode & 07777), mode);
            if (giveAway) {
                EXPECT_EQ(st.st_uid, 65534u);
                EXPECT_EQ(st.st_gid, 65534u);
            }
            const std::uint8_t bytes[] = {2, 3};
            file.write(bytes, sizeof bytes);
            file.close();
        }
        umask(oldMask);
        EXPECT_EQ(readBytes("rawData.bin"), (std::vector<std::uint8_t>{2, 3}));
        EXPECT_EQ(fs::status("rawData.bin").permissions(), mode);
        struct stat st = {};
        ASSERT_EQ(stat("rawData.bin", &st), 0);
        if (giveAway) {
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, 65534u);
        }
    }
}

// Three captures under one name (a capture's, so that a cleanup knows its temporary files) and
// two dumps, saved where the system answers as other file systems do.
const std::string kCapture = "data/ridgeScan_2026.12.16.1.2.3.4.bmp";
void saveThreeCapturesAndTwoDumps() {
    for (const std::uint8_t byte : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}}) {
        OutputFile file(kCapture, OutputFile::Existing::Keep);
        file.write(&byte, 1);
        file.close();
    }
    writeRawDump(std::vector<std::uint8_t>{7});
    writeRawDump(std::vector<std::uint8_t>{8, 9});
}

// Another instance starting in the same folder and cleaning up, right now.
int otherInstanceCleanups = 0;
// Runs `instance` in a child process, as another instance would run, on the system as it is:
// without the faults injected here, so that its own renames call no hook of this one's.
template <typename Instance>
void asAnotherInstance(Instance instance) {
    const pid_t pid = fork();
    if (pid == 0) {
        const fs_faults::Injected none(fs_faults::Faults{});
        instance();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

void otherInstanceCleansUp(const char* /*from*/, const char* /*to*/) {
    ++otherInstanceCleanups;
    asAnotherInstance(tidyOutputFolders);
}

TEST(OutputFile, EveryFileSystemsRefusalsStillSaveEverything) {
    struct Case {
        const char* name;
        fs_faults::Faults faults;
        std::string out = "";  // the lines printed
    };
    const Case cases[] = {
        {"no no-replace move, no hard links (FAT, exFAT through FUSE)",
         {.noReplaceError = EINVAL, .linkError = EPERM}},
        {"the same, nor a folder sync (a FUSE cloud drive)",
         {.noReplaceError = EINVAL, .linkError = EPERM, .folderSyncError = EINVAL}},
        {"no no-replace move, a link answering EIO (a cloud drive through rclone)",
         {.noReplaceError = EINVAL, .linkError = EIO}},
        {"no no-replace move, a link answering EACCES",
         {.noReplaceError = EINVAL, .linkError = EACCES}},
        {"no no-replace move, no hard links, no locks (best effort)",
         {.noReplaceError = EINVAL, .linkError = EPERM, .flockError = ENOLCK}},
        {"no no-replace move, hard links (ntfs-3g, NFS)", {.noReplaceError = EINVAL}},
        {"a link that was made answers EEXIST (NFS, a lost reply)",
         {.noReplaceError = EINVAL, .linkMadeButAnswers = EEXIST}},
        {"a link that was made answers EIO", {.noReplaceError = EINVAL, .linkMadeButAnswers = EIO}},
        {"no locks (NFS without its lock manager)", {.flockError = ENOLCK}},
        {"exclusive locks only for writers (NFS)", {.flockError = EBADF}},
        {"a folder sync refused with EINVAL (CIFS, FUSE)", {.folderSyncError = EINVAL}},
        {"a folder sync refused with EOPNOTSUPP", {.folderSyncError = EOPNOTSUPP}},
        {"the dump's name briefly gone under another replace (ntfs-3g)", {.accessGone = true}},
        {"no no-replace move, no hard links, no rename over a file (fusefat of Debian 13)",
         {.noReplaceError = EINVAL, .renameOverError = EEXIST, .linkError = EPERM}},
        {"the same, while another instance starts and cleans up before each move",
         {.noReplaceError = EINVAL,
          .renameOverError = EEXIST,
          .linkError = EPERM,
          .beforeRename = otherInstanceCleansUp}},
        // Whatever a file system answers a rename over a file with, the dump is replaced.
        {"no rename over a file, refused with EPERM", {.renameOverError = EPERM}},
        {"no rename over a file, refused with EACCES", {.renameOverError = EACCES}},
        {"no rename over a file, refused with EOPNOTSUPP", {.renameOverError = EOPNOTSUPP}},
        {"no rename over a file, refused with ENOSYS", {.renameOverError = ENOSYS}},
        {"no rename over a file, refused with EBUSY", {.renameOverError = EBUSY}},
        // A cleaner that takes a new file before its maker locks it cannot remove it where the
        // file system removes no open file; the maker, which goes on with another name, does.
        {"a cleaner holding new files at first, on a share that removes no open file",
         {.cleanerTakesNewFiles = 3, .unlinkOpenError = EBUSY}},
        {"the same, the replaced dump busy for a few removals (still open elsewhere)",
         {.noReplaceError = EINVAL,
          .renameOverError = EEXIST,
          .linkError = EPERM,
          .unlinkBusy = 3}},
        // Moved once closed, each file stays held against other instances' cleaners.
        {"no no-replace move, no hard links, no rename of an open file (SMB through smbnetfs)",
         {.noReplaceError = EINVAL, .linkError = EPERM, .renameOpenError = EBUSY}},
        {"the same, while another instance starts and cleans up before each move",
         {.noReplaceError = EINVAL,
          .linkError = EPERM,
          .renameOpenError = EBUSY,
          .beforeRename = otherInstanceCleansUp,
          .watchHolds = true}},
        {"the same, the file let go of only after a few tries once closed (FUSE's late release)",
         {.noReplaceError = EINVAL,
          .linkError = EPERM,
          .renameOpenError = EBUSY,
          .renameClosedBusy = 3,
          .watchHolds = true}},
        {"a dump that will not be renamed while open, busy for a few tries once closed",
         {.renameOpenError = ETXTBSY, .renameClosedBusy = 3, .watchHolds = true}},
        // The disk's own error: every file is whole under its name, and each says so.
        {"a folder sync answering EIO",
         {.folderSyncError = EIO},
         kCapture + "\n" + numberedName(kCapture, 2) + "\n" + numberedName(kCapture, 3) +
             "\nrawData.bin\nrawData.bin\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::filesystem::create_directory("data");
        CoutCapture out;
        {
            const fs_faults::Injected refusals(c.faults);
            saveThreeCapturesAndTwoDumps();
            // A file closed to be moved was held against other instances' cleaners until moved.
            EXPECT_EQ(fs_faults::movesOfUnheldClosedFiles(), 0);
        }
        EXPECT_EQ(out.text(), c.out);
        EXPECT_EQ(readBytes(kCapture), std::vector<std::uint8_t>{1});
        EXPECT_EQ(readBytes(numberedName(kCapture, 2)), std::vector<std::uint8_t>{2});
        EXPECT_EQ(readBytes(numberedName(kCapture, 3)), std::vector<std::uint8_t>{3});
        EXPECT_EQ(namesIn("data"), (std::vector<std::string>{"ridgeScan_2026.12.16.1.2.3.4-2.bmp",
                                                             "ridgeScan_2026.12.16.1.2.3.4-3.bmp",
                                                             "ridgeScan_2026.12.16.1.2.3.4.bmp"}));
        EXPECT_EQ(readBytes("rawData.bin"), (std::vector<std::uint8_t>{8, 9}));
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"data", "rawData.bin"}));
    }
    EXPECT_EQ(otherInstanceCleanups, 17) << "the other instance cleaned up before too few moves";
}

// Another program replacing the dump, once, between the two steps of this one's replace, without
// taking the hold they are taken under (an earlier version of ridgescan, a script): its placing
// rename is the one about to go through, and the old dump is aside. Its own rename finds the name
// free, and takes it.
bool otherInstanceReplaced = false;
void otherInstanceReplacesTheDump(const char* from, const char* to) {
    if (otherInstanceReplaced || std::string_view(to) != "rawData.bin" ||
        !std::string_view(from).starts_with("~rs") ||
        !std::filesystem::exists(native_file::asideName("rawData.bin"))) {
        return;
    }
    otherInstanceReplaced = true;
    asAnotherInstance([] {
        std::ofstream("another-dump", std::ios::binary) << '\x05';
        std::rename("another-dump", "rawData.bin");
    });
}

const std::string kAside = native_file::asideName("rawData.bin");

// Another program putting a whole dump at the dump's name, once, as this one's rollback is about
// to give the old dump its name back.
void anotherDumpTakesTheNameBeforeTheRollback(const char* from, const char* to) {
    if (otherInstanceReplaced || std::string_view(from) != kAside ||
        std::string_view(to) != "rawData.bin") {
        return;
    }
    otherInstanceReplaced = true;
    asAnotherInstance([] {
        std::ofstream("another-dump", std::ios::binary) << '\x05';
        std::rename("another-dump", "rawData.bin");
    });
}

// Another instance stopped between the two steps of its own replace, while this one waits for
// the hold: its old dump is aside, the name free, and its hold gone with it.
void anotherInstanceStopsBetweenItsSteps(const char* /*lockFile*/) {
    if (otherInstanceReplaced) {
        return;
    }
    otherInstanceReplaced = true;
    asAnotherInstance([] { std::rename("rawData.bin", kAside.c_str()); });
}

// Where a rename will not replace a file (fusefat of Debian 13), the dump is replaced in two
// steps under its folder's hold: aside, then placed, then the old one removed. Whatever step
// fails, a whole dump is under its name, or aside where it could not get its name back or
// whether the name is free cannot be told, which is said once the last attempt is over, and
// which the next start settles. Another program's dump that takes the name between the steps is
// the newer: it stays, and this one is reported. Only a file is moved aside, and the program's
// own aside file is removed only where a whole file has the name, never while it may be the only
// dump (another instance's, stopped between its steps). Each step is on the disk before the next.
TEST(OutputFile, ATwoStepReplaceLeavesAWholeDumpWhateverStepFails) {
    const fs_faults::Faults fusefat = {
        .noReplaceError = EINVAL, .renameOverError = EEXIST, .linkError = EPERM};
    const auto with = [&fusefat](auto change) {
        fs_faults::Faults faults = fusefat;
        change(faults);
        return faults;
    };
    const std::string leftAside =
        "ridgescan: rawData.bin could not be given its name back after a replace that failed half "
        "way: the previous one is kept whole as " +
        kAside + ", and the next start gives it its name back\n";
    const std::string keptAside =
        "ridgescan: rawData.bin cannot be looked up (Input/output error) after a replace that "
        "failed half way: the previous one is kept whole as " +
        kAside + ", and the next start settles it\n";
    using Bytes = std::vector<std::uint8_t>;
    const auto noChange = [] {};
    const auto writeFile = [](const char* name, const char* bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    };
    struct Case {
        const char* name;
        std::function<void()> before;  // after the first dump, {7}, is saved
        fs_faults::Faults faults;  // renames: 1 finds the name taken, 2 aside, 3 placing, 4 back
        std::string out;
        std::string err;
        std::vector<std::string> names;       // after the replace
        std::vector<std::string> namesAfter;  // after the next start's settling
        Bytes dump;                           // then
        int folderSyncs;                      // by the replace, its output file's own included
    };
    const Case cases[] = {
        {"every step goes through",
         noChange,
         fusefat,
         "",
         "",
         {"rawData.bin"},
         {"rawData.bin"},
         {8, 9},
         3},
        {"the placing fails, the old dump gets its name back",
         noChange,
         with([](fs_faults::Faults& f) { f.failPlainRenames = 0b100; }),
         "rawData.bin\n",
         "",
         {"rawData.bin"},
         {"rawData.bin"},
         {7},
         2},
        {"the placing and the rollback fail",
         noChange,
         with([](fs_faults::Faults& f) { f.failPlainRenames = 0b1100; }),
         "rawData.bin\n",
         leftAside,
         {kAside},
         {"rawData.bin"},
         {7},
         1},
        // Busy while open: the file is closed and placed again, and the old dump goes.
        {"the placing busy and the rollback failing, then the placing again",
         noChange,
         with([](fs_faults::Faults& f) {
             f.renameOpenError = EBUSY;
             f.failPlainRenames = 0b1000;
         }),
         "",
         "",
         {"rawData.bin"},
         {"rawData.bin"},
         {8, 9},
         3},
        {"the move aside fails",
         noChange,
         with([](fs_faults::Faults& f) { f.failPlainRenames = 0b10; }),
         "rawData.bin\n",
         "",
         {"rawData.bin"},
         {"rawData.bin"},
         {7},
         0},
        {"another instance's dump takes the name between the steps",
         noChange,
         with([](fs_faults::Faults& f) { f.beforeRename = otherInstanceReplacesTheDump; }),
         "rawData.bin\n",
         "",
         {"rawData.bin"},
         {"rawData.bin"},
         {5},
         1},
        {"an aside dump a stopped run left",
         [&] { writeFile(kAside.c_str(), "\x06"); },
         fusefat,
         "",
         "",
         {"rawData.bin"},
         {"rawData.bin"},
         {8, 9},
         3},
        // Not the program's: a link at the aside name is neither removed nor followed.
        {"a link at the aside name",
         [&] {
             writeFile("target", "keep");
             std::filesystem::create_symlink("target", kAside);
         },
         fusefat,
         "rawData.bin\n",
         "",
         {"rawData.bin", "target", kAside},
         {"rawData.bin", "target", kAside},
         {7},
         0},
        // A folder at the dump's name is never moved aside.
        {"a folder at the dump's name",
         [] {
             std::filesystem::remove("rawData.bin");
             std::filesystem::create_directory("rawData.bin");
         },
         fusefat,
         "rawData.bin\n",
         "",
         {"rawData.bin"},
         {"rawData.bin"},
         {},
         0},
        {"another instance stopped between its steps while this one waited for the hold",
         noChange,
         with([](fs_faults::Faults& f) { f.beforeHold = anotherInstanceStopsBetweenItsSteps; }),
         "",
         "",
         {"rawData.bin"},
         {"rawData.bin"},
         {8, 9},
         2},
        {"the placing fails, then the dump's name cannot be looked up",
         noChange,
         with([](fs_faults::Faults& f) {
             f.failPlainRenames = 0b100;
             f.lstatPath = "rawData.bin";
             f.lstatError = EIO;
             f.lstatAfterRenames = 3;
         }),
         "rawData.bin\n",
         keptAside,
         {kAside},
         {"rawData.bin"},
         {7},
         1},
        {"the placing and the rollback fail, and another program's dump has the name",
         noChange,
         with([](fs_faults::Faults& f) {
             f.failPlainRenames = 0b1100;
             f.beforeRename = anotherDumpTakesTheNameBeforeTheRollback;
         }),
         "rawData.bin\n",
         "",
         {"rawData.bin", kAside},
         {"rawData.bin"},
         {5},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // A rename replaced the dump in this run, so that the replace below is a plain rename
        // first, and takes the hold only once the rename is refused.
        writeRawDump(Bytes{6});
        writeRawDump(Bytes{7});
        c.before();
        otherInstanceReplaced = false;
        CoutCapture out;
        test_support::CerrCapture err;
        int syncs = 0;
        {
            const fs_faults::Injected refusals(c.faults);
            writeRawDump(Bytes{8, 9});
            syncs = fs_faults::folderSyncs();
        }
        EXPECT_EQ(out.text(), c.out);
        EXPECT_EQ(err.text(), c.err);
        EXPECT_EQ(namesIn(dir.path()), c.names);
        EXPECT_EQ(syncs, c.folderSyncs);
        EXPECT_EQ(otherInstanceReplaced,
                  c.faults.beforeRename != nullptr || c.faults.beforeHold != nullptr);
        tidyOutputFolders();
        EXPECT_EQ(namesIn(dir.path()), c.namesAfter);
        if (c.dump.empty()) {
            EXPECT_TRUE(std::filesystem::is_directory("rawData.bin"));
        } else {
            EXPECT_EQ(readBytes("rawData.bin"), c.dump);
        }
        if (std::filesystem::exists("target")) {
            EXPECT_EQ(readBytes("target"), (Bytes{'k', 'e', 'e', 'p'}));
        }
    }
}

// The two steps' order, each on the disk before the next: the move aside, the folder synced,
// the placing, the folder synced, the old dump removed.
std::vector<std::string> twoStepTrace;
void traceTwoStepRenames(const char* from, const char* to) {
    twoStepTrace.push_back(std::string("rename ") + from + " " + to + " after " +
                           std::to_string(fs_faults::folderSyncs()) + " folder syncs");
}

TEST(OutputFile, TheTwoStepsAreEachOnTheDiskBeforeTheNext) {
    ScratchDir dir;
    writeRawDump(std::vector<std::uint8_t>{7});
    twoStepTrace.clear();
    int syncs = 0;
    {
        const fs_faults::Injected refusals({.noReplaceError = EINVAL,
                                            .renameOverError = EEXIST,
                                            .linkError = EPERM,
                                            .beforeRename = traceTwoStepRenames});
        writeRawDump(std::vector<std::uint8_t>{8, 9});
        syncs = fs_faults::folderSyncs();
    }
    ASSERT_EQ(twoStepTrace.size(), 3u);
    const std::string temporary = twoStepTrace[0].substr(7, twoStepTrace[0].find(' ', 7) - 7);
    EXPECT_EQ(twoStepTrace,
              (std::vector<std::string>{
                  "rename " + temporary + " rawData.bin after 0 folder syncs",  // the name taken
                  "rename rawData.bin " + kAside + " after 0 folder syncs",
                  "rename " + temporary + " rawData.bin after 1 folder syncs"}));
    // The second sync, then the output file's own of the folder, once the file is in place.
    EXPECT_EQ(syncs, 3);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"rawData.bin"});
}

// A busy answer right after the close (an SMB client answers so for a moment) is waited out as a
// plain rename: the two steps, which leave the dump's name absent between them, are not taken.
TEST(OutputFile, ABusyAnswerAfterTheCloseIsWaitedOutWithoutTheTwoSteps) {
    ScratchDir dir;
    writeRawDump(std::vector<std::uint8_t>{6});
    writeRawDump(std::vector<std::uint8_t>{7});
    twoStepTrace.clear();
    CoutCapture out;
    {
        const fs_faults::Injected busy(
            {.renameOpenError = EBUSY, .renameClosedBusy = 3, .beforeRename = traceTwoStepRenames});
        writeRawDump(std::vector<std::uint8_t>{8, 9});
    }
    for (const std::string& rename : twoStepTrace) {
        EXPECT_EQ(rename.find(kAside), std::string::npos) << rename;
    }
    EXPECT_EQ(twoStepTrace.size(), 5u) << "busy while open, three times once closed, then moved";
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(readBytes("rawData.bin"), (std::vector<std::uint8_t>{8, 9}));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"rawData.bin"});
}

// Whether each plain rename onto the dump's name was made under the folder's hold.
std::vector<bool> heldAtRenames;
void noteTheHold(const char* /*from*/, const char* to) {
    if (std::string_view(to) == "rawData.bin") {
        heldAtRenames.push_back(fs_faults::heldExclusively("."));
    }
}

// Once a rename over the dump has been refused in a run, another instance of it may be between
// the two steps of its own replace, where a plain rename would land in the gap: every later
// replace takes the folder's hold before its rename, until a rename replaces a file again. Where
// renames replace, nothing is held.
TEST(OutputFile, OnceARenameOverTheDumpIsRefusedEveryReplaceIsHeldBeforeItsRename) {
    ScratchDir dir;
    using Bytes = std::vector<std::uint8_t>;
    writeRawDump(Bytes{6});
    writeRawDump(Bytes{7});  // a rename replaced the dump
    heldAtRenames.clear();
    const fs_faults::Faults noted = {.beforeRename = noteTheHold};
    const fs_faults::Faults refusing = {.noReplaceError = EINVAL,
                                        .renameOverError = EEXIST,
                                        .linkError = EPERM,
                                        .beforeRename = noteTheHold};
    {
        const fs_faults::Injected faults(noted);
        writeRawDump(Bytes{8});
    }
    {
        const fs_faults::Injected faults(refusing);
        writeRawDump(Bytes{9});   // refused, then the two steps
        writeRawDump(Bytes{10});  // held from the start
    }
    {
        const fs_faults::Injected faults(noted);
        writeRawDump(Bytes{11});  // held still, and it replaces
        writeRawDump(Bytes{12});  // nothing held again
    }
    EXPECT_EQ(heldAtRenames, (std::vector<bool>{false,        // {8}
                                                false, true,  // {9}: refused, placed
                                                true, true,   // {10}: refused, placed
                                                true,         // {11}
                                                false}));     // {12}
    EXPECT_EQ(readBytes("rawData.bin"), Bytes{12});
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"rawData.bin"});
}

// A start after a run stopped between the steps of a replace: the program's aside dump gets its
// name back where none has it (and that name is on the disk), and goes where a file has the name.
// While another instance holds the folder for its own replace,
// its aside dump is left to it. Nothing that is not the program's own aside file is renamed or
// removed: a user's rawData.bin.previous, another file of theirs, a link or a folder at the aside
// name; nor the aside dump where rawData.bin is a folder, or where whether the name is free
// cannot be told.
TEST(OutputFile, TheNextStartSettlesADumpLeftAsideAndNothingElse) {
    using Bytes = std::vector<std::uint8_t>;
    enum class Aside { File, Link, Folder, None };
    // Who holds what when the start settles: another instance between its two steps holds the
    // program's lock file; another program may hold the folder itself (flock . script).
    enum class Holder { None, AnotherInstance, AnotherProgram };
    struct Case {
        const char* name;
        Aside aside;
        std::optional<Bytes> dump;  // rawData.bin, if any, before the start
        bool dumpIsFolder;
        Holder holder;
        fs_faults::Faults faults;
        std::vector<std::string> names;
        Bytes dumpAfter;
        int folderSyncs;  // by the settling
    };
    const std::string mine = "rawData.bin.previous";  // a user's
    const std::vector<std::string> users = {"notes.txt", mine};
    const auto with = [&users](std::vector<std::string> names) {
        names.insert(names.end(), users.begin(), users.end());
        std::sort(names.begin(), names.end());
        return names;
    };
    const Case cases[] = {
        {"stopped after the move aside",
         Aside::File,
         std::nullopt,
         false,
         Holder::None,
         {},
         with({"rawData.bin"}),
         {7},
         1},
        {"stopped after the placing",
         Aside::File,
         Bytes{8, 9},
         false,
         Holder::None,
         {},
         with({"rawData.bin"}),
         {8, 9},
         0},
        {"another instance between its steps, whose aside dump it is",
         Aside::File,
         std::nullopt,
         false,
         Holder::AnotherInstance,
         {},
         with({kAside}),
         {},
         0},
        {"another program holds the folder itself (flock .): settled all the same",
         Aside::File,
         std::nullopt,
         false,
         Holder::AnotherProgram,
         {},
         with({"rawData.bin"}),
         {7},
         1},
        {"the user's files alone, no dump",
         Aside::None,
         std::nullopt,
         false,
         Holder::None,
         {},
         with({}),
         {},
         0},
        {"the user's files alone, beside a dump",
         Aside::None,
         Bytes{8, 9},
         false,
         Holder::None,
         {},
         with({"rawData.bin"}),
         {8, 9},
         0},
        {"a link at the aside name, no dump",
         Aside::Link,
         std::nullopt,
         false,
         Holder::None,
         {},
         with({kAside}),
         {},
         0},
        {"a link at the aside name, beside a dump",
         Aside::Link,
         Bytes{8, 9},
         false,
         Holder::None,
         {},
         with({"rawData.bin", kAside}),
         {8, 9},
         0},
        {"a folder at the aside name",
         Aside::Folder,
         std::nullopt,
         false,
         Holder::None,
         {},
         with({kAside}),
         {},
         0},
        {"a folder at the dump's name",
         Aside::File,
         std::nullopt,
         true,
         Holder::None,
         {},
         with({"rawData.bin", kAside}),
         {},
         0},
        {"the dump's name cannot be looked up",
         Aside::File,
         std::nullopt,
         false,
         Holder::None,
         {.lstatPath = "rawData.bin", .lstatError = EIO},
         with({kAside}),
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        for (const std::string& name : users) {
            std::ofstream(name, std::ios::binary) << name;
        }
        if (c.aside == Aside::File) {
            std::ofstream(kAside, std::ios::binary) << '\x07';
        } else if (c.aside == Aside::Link) {
            std::filesystem::create_symlink("notes.txt", kAside);
        } else if (c.aside == Aside::Folder) {
            std::filesystem::create_directory(kAside);
        }
        if (c.dump) {
            test_support::writeBytes("rawData.bin", *c.dump);
        }
        if (c.dumpIsFolder) {
            std::filesystem::create_directory("rawData.bin");
        }
        // Held by another open file description, as another process holds it.
        const int held =
            c.holder == Holder::AnotherInstance
                ? open(native_file::lockName(".").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)
                : open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        if (c.holder != Holder::None) {
            ASSERT_EQ(flock(held, LOCK_EX), 0);
        }
        int syncs = 0;
        {
            const fs_faults::Injected faults(c.faults);
            native_file::settleAside("rawData.bin");
            syncs = fs_faults::folderSyncs();
        }
        close(held);
        std::filesystem::remove(native_file::lockName("."));  // the other instance's, let go of
        EXPECT_EQ(namesIn(dir.path()), c.names);
        EXPECT_EQ(syncs, c.folderSyncs);
        if (!c.dumpAfter.empty()) {
            EXPECT_EQ(readBytes("rawData.bin"), c.dumpAfter);
        }
        for (const std::string& name : users) {
            EXPECT_EQ(readBytes(name), Bytes(name.begin(), name.end()));
        }
        EXPECT_EQ(std::filesystem::is_symlink(kAside), c.aside == Aside::Link);
        EXPECT_EQ(std::filesystem::is_directory(kAside), c.aside == Aside::Folder);
    }
}

// Another process holding a lock (`how`: LOCK_EX or LOCK_SH) from its creation until its end: of
// the current folder itself, as another program holds it (flock . script), or of the program's
// lock file in it, as another instance's hold or cleaner holds it.
class FolderHeldElsewhere {
  public:
    enum class Whose { AnotherProgram, AnotherInstance };
    explicit FolderHeldElsewhere(int how, Whose whose = Whose::AnotherProgram) : whose_(whose) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(letGo_), 0);
        holder_ = fork();
        if (holder_ == 0) {
            close(letGo_[1]);
            const int folder =
                whose == Whose::AnotherProgram
                    ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                    : open(native_file::lockName(".").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            const char held = folder >= 0 && flock(folder, how) == 0 ? 'y' : 'n';
            static_cast<void>(write(ready[1], &held, 1));
            char ignored = 0;
            static_cast<void>(read(letGo_[0], &ignored, 1));
            _exit(0);
        }
        close(letGo_[0]);
        char held = 0;
        EXPECT_EQ(read(ready[0], &held, 1), 1);
        EXPECT_EQ(held, 'y') << "the other process could not take the folder's lock";
        close(ready[0]);
        close(ready[1]);
    }
    ~FolderHeldElsewhere() {
        close(letGo_[1]);
        int status = 0;
        waitpid(holder_, &status, 0);
        // As an instance's hold ends.
        if (whose_ == Whose::AnotherInstance) {
            std::filesystem::remove(native_file::lockName("."));
        }
    }
    FolderHeldElsewhere(const FolderHeldElsewhere&) = delete;
    FolderHeldElsewhere& operator=(const FolderHeldElsewhere&) = delete;

  private:
    int letGo_[2] = {-1, -1};
    pid_t holder_ = -1;
    Whose whose_;
};

// A replace whose rename replaces takes no lock: with another program holding the folder's lock
// (flock . ridgescan, as scripts keep two jobs apart), every capture and every dump is saved at
// once, none reported.
TEST(OutputFile, AnotherProgramHoldingTheFolderLockDelaysNoSave) {
    ScratchDir dir;
    std::filesystem::create_directory("data");
    CoutCapture out;
    {
        const FolderHeldElsewhere held(LOCK_EX);
        // A wait for the hold would give up at once, and the dump would be reported.
        native_file::setFolderHoldPatience(std::chrono::milliseconds(0));
        saveThreeCapturesAndTwoDumps();
        native_file::setFolderHoldPatience(native_file::kFolderHoldPatience);
    }
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(readBytes(kCapture), std::vector<std::uint8_t>{1});
    EXPECT_EQ(readBytes(numberedName(kCapture, 3)), std::vector<std::uint8_t>{3});
    EXPECT_EQ(readBytes("rawData.bin"), (std::vector<std::uint8_t>{8, 9}));
}

// Another instance starting while this one replaces its dump removes a stale temporary file all
// the same: once a rename has replaced the dump in a run, a replace holds nothing that keeps its
// cleanup off the folder.
bool cleanedDuringTheReplace = false;
void anotherInstanceStartsDuringTheReplace(const char* /*from*/, const char* to) {
    if (cleanedDuringTheReplace || std::string_view(to) != "rawData.bin" ||
        !std::filesystem::exists("rawData.bin")) {
        return;
    }
    cleanedDuringTheReplace = true;
    asAnotherInstance(tidyOutputFolders);
}

TEST(OutputFile, AStartRemovesAStaleTemporaryWhileAnotherInstanceReplacesItsDump) {
    ScratchDir dir;
    // A rename has replaced the dump in this run: the next replace holds nothing.
    writeRawDump(std::vector<std::uint8_t>{6});
    writeRawDump(std::vector<std::uint8_t>{7});
    std::ofstream("~rs01ef.tmp", std::ios::binary) << "partial";
    cleanedDuringTheReplace = false;
    {
        const fs_faults::Injected hook({.beforeRename = anotherInstanceStartsDuringTheReplace});
        writeRawDump(std::vector<std::uint8_t>{8, 9});
    }
    EXPECT_TRUE(cleanedDuringTheReplace);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"rawData.bin"});
    EXPECT_EQ(readBytes("rawData.bin"), (std::vector<std::uint8_t>{8, 9}));
}

// Refusals that closing the file cannot mend (a read-only dump, a full disk) are reported at
// once: the file is not closed to be moved again, and its folder is not locked for that.
TEST(OutputFile, ARefusalThatClosingCannotMendIsReportedWithoutTheClosedFileFallback) {
    struct Case {
        const char* name;
        fs_faults::Faults faults;
        bool readOnly = false;
        int renames = 1;  // the move's one rename, never tried again once closed
    };
    const Case cases[] = {
        {"a read-only dump", {.watchHolds = true}, true, 0},
        {"a full disk", {.renameError = ENOSPC, .watchHolds = true}},
        {"a read-only file system", {.renameError = EROFS, .watchHolds = true}},
        // Nor do two steps mend these: the old dump is not moved aside for them.
        {"the disk's own error", {.renameError = EIO, .watchHolds = true}},
        {"a quota", {.renameError = EDQUOT, .watchHolds = true}},
        {"a file that is gone", {.renameError = ENOENT, .watchHolds = true}},
        {"a name too long", {.renameError = ENAMETOOLONG, .watchHolds = true}},
        {"another file system", {.renameError = EXDEV, .watchHolds = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        writeRawDump(std::vector<std::uint8_t>{7});
        if (c.readOnly) {
            std::filesystem::permissions("rawData.bin", std::filesystem::perms::owner_read);
        }
        CoutCapture out;
        {
            const fs_faults::Injected refusals(c.faults);
            writeRawDump(std::vector<std::uint8_t>{8, 9});
            EXPECT_EQ(fs_faults::plainRenames(), c.renames);
            EXPECT_EQ(fs_faults::movesOfUnheldClosedFiles(), 0);
        }
        EXPECT_EQ(out.text(), "rawData.bin\n");
        EXPECT_EQ(readBytes("rawData.bin"), std::vector<std::uint8_t>{7});
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"rawData.bin"});
    }
}

// Where the file must be closed to be moved (a share through smbnetfs) and another instance's
// cleaner holds the folder for longer than the hold waits, the file is not closed: closed, it
// would no longer be marked as being written, and that cleaner could remove it. The dump is
// reported and the old one stays.
TEST(OutputFile, AFileThatMustBeClosedToMoveStaysOpenWhileItsFolderCannotBeHeld) {
    ScratchDir dir;
    writeRawDump(std::vector<std::uint8_t>{7});
    CoutCapture out;
    {
        // Another instance's cleaner holds the folder, as it does while it looks at its files,
        // for good, so that the move's patience runs out: made short, as the cleaner's hold is
        // what the test is about, not the ten seconds.
        const FolderHeldElsewhere cleaner(LOCK_EX, FolderHeldElsewhere::Whose::AnotherInstance);
        native_file::setFolderHoldPatience(std::chrono::milliseconds(200));
        const fs_faults::Injected refusals({.renameOpenError = EBUSY, .watchHolds = true});
        writeRawDump(std::vector<std::uint8_t>{8, 9});
        native_file::setFolderHoldPatience(native_file::kFolderHoldPatience);
        EXPECT_EQ(fs_faults::movesOfUnheldClosedFiles(), 0)
            << "the file was closed without its folder's hold, then moved";
    }
    EXPECT_EQ(out.text(), "rawData.bin\n");
    EXPECT_EQ(readBytes("rawData.bin"), std::vector<std::uint8_t>{7});
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"rawData.bin"});
}

TEST(OutputFile, WithoutLocksAStaleTemporaryStaysForNoOneCanTellItIsStale) {
    ScratchDir dir;
    std::ofstream("~rs01ef.tmp") << "partial";
    {
        const fs_faults::Injected noLocks({.flockError = ENOLCK});
        tidyOutputFolders();
    }
    EXPECT_TRUE(std::filesystem::exists("~rs01ef.tmp"));
    tidyOutputFolders();
    EXPECT_FALSE(std::filesystem::exists("~rs01ef.tmp"));
}

// Whether the thread `tid` of this process sleeps in an open(): where an open of a FIFO waits
// for a process at its other end.
bool sleepsInOpen(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::string stat;
    std::getline(std::ifstream(task + "/stat"), stat);
    const std::size_t close = stat.rfind(')');
    long call = -1;
    std::ifstream(task + "/syscall") >> call;
    return close != std::string::npos && stat.compare(close, 3, ") S") == 0 &&
           (call == SYS_openat || call == SYS_open);
}

// Runs `work` on a thread of its own; should it come to sleep in an open(), opens `fifo` for
// writing, which lets that open return. Whether it had to.
bool hadToBeLetGo(const std::function<void()>& work, const char* fifo) {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        work();
        done = true;
    });
    bool letGo = false;
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (tid != 0 && sleepsInOpen(tid)) {
            letGo = true;
            const int fd = open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    worker.join();
    return letGo;
}

TEST(OutputFile, StaleTemporariesGoUnlessTheyAreBeingWritten) {
    ScratchDir dir;
    namespace fs = std::filesystem;
    fs::create_directory("data");
    fs::create_directory("records");
    auto make = [](const std::string& path) { std::ofstream(path) << "partial"; };
    const auto& stale = test_support::kStaleTemporaryNames;
    // And the real names: the dump's, and a capture's.
    std::vector<std::string> foreign = test_support::kNotOurTemporaryNames;
    foreign.insert(foreign.end(), {"rawData.bin", "data/ridgeScan_2026.12.15.9.0.15.733.bmp"});
    for (const std::string& path : stale) {
        make(path);
    }
    for (const std::string& path : foreign) {
        make(path);
    }
    fs::create_directory("data/ridgeScan_2026.1.1.0.0.0.0.bmp.00000000000000aa.tmp");
    fs::create_symlink("../rawData.bin",
                       "data/ridgeScan_2026.1.1.0.0.0.0.bmp.00000000000000bb.tmp");
    fs::create_directory("data/~rs00000000000000cc.tmp");
    fs::create_symlink("../rawData.bin", "~rs00dd.tmp");
    // A FIFO, whose plain open would wait for a writer: the start would hang.
    ASSERT_EQ(mkfifo("~rs00ee.tmp", 0644), 0);
    // One being written right now, by an instance still running.
    const auto before = test_support::temporaryFilesIn(".");
    OutputFile writing("rawData.bin");
    const std::uint8_t byte = 1;
    writing.write(&byte, 1);
    auto after = test_support::temporaryFilesIn(".");
    std::erase_if(after, [&](const fs::path& p) {
        return std::find(before.begin(), before.end(), p) != before.end();
    });
    ASSERT_EQ(after.size(), 1u);

    EXPECT_FALSE(hadToBeLetGo(tidyOutputFolders, "~rs00ee.tmp"))
        << "the cleanup waited for a writer to open the FIFO ~rs00ee.tmp";

    for (const std::string& path : stale) {
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    for (const std::string& path : foreign) {
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    EXPECT_TRUE(fs::is_directory("data/ridgeScan_2026.1.1.0.0.0.0.bmp.00000000000000aa.tmp"));
    EXPECT_TRUE(fs::is_symlink("data/ridgeScan_2026.1.1.0.0.0.0.bmp.00000000000000bb.tmp"));
    EXPECT_TRUE(fs::is_directory("data/~rs00000000000000cc.tmp"));
    EXPECT_TRUE(fs::is_symlink("~rs00dd.tmp"));
    EXPECT_TRUE(fs::is_fifo("~rs00ee.tmp"));
    // The writer's own temporary is there still, and it is put in place as usual.
    EXPECT_TRUE(fs::exists(after[0]));
    CoutCapture out;
    writing.close();
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(readBytes("rawData.bin"), std::vector<std::uint8_t>{1});
}

TEST(RawDump, HoldsOnlyTheLatestCapturesBytes) {
    ScratchDir dir;
    CoutCapture out;
    writeRawDump(std::vector<std::uint8_t>{1, 2, 3, 10, 5, 6, 7, 8, 9});
    const std::vector<std::uint8_t> second = {0x0A, 200, 0};
    writeRawDump(second);
    EXPECT_EQ(readBytes("rawData.bin"), second);
    writeRawDump({});
    EXPECT_TRUE(std::filesystem::exists("rawData.bin"));
    EXPECT_EQ(std::filesystem::file_size("rawData.bin"), 0u);
    EXPECT_EQ(out.text(), "");
}

}  // namespace
