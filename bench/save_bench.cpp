// How long saving one capture (its bitmap, the dump and its record) takes, against the time to
// hand the same bytes to the operating system in one write per file and put them on the disk the
// way the program does (a new file, synced, moved into place, its folder synced), and against
// stb_image_write's BMP writer as a user would call it, followed by the same syncs. Then ours
// against that limit in pairs, warm and cold (bench/README.md says how each mode treats the two
// sides).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "app/capture_cycle.h"
#include "app/capture_record.h"
#include "output/bitmap_image.h"
#include "sample/sample_view.h"
#include "winbio/sample_record.h"

// The platform as the saving steps see it: the sample belongs to the benchmark, so freeing it
// does nothing, and the clock stands still, so every save writes the same bitmap path (which the
// benchmark frees between saves).
extern "C" {
HRESULT WINAPI WinBioOpenSession(WINBIO_BIOMETRIC_TYPE, WINBIO_POOL_TYPE, WINBIO_SESSION_FLAGS,
                                 WINBIO_UNIT_ID*, SIZE_T, GUID*, WINBIO_SESSION_HANDLE*) {
    return static_cast<HRESULT>(0x80004005u);
}
HRESULT WINAPI WinBioCaptureSample(WINBIO_SESSION_HANDLE, WINBIO_BIR_PURPOSE, WINBIO_BIR_DATA_FLAGS,
                                   WINBIO_UNIT_ID*, WINBIO_BIR**, SIZE_T*, WINBIO_REJECT_DETAIL*) {
    return static_cast<HRESULT>(0x80004005u);
}
HRESULT WINAPI WinBioFree(void*) {
    return 0;
}
HRESULT WINAPI WinBioCloseSession(WINBIO_SESSION_HANDLE) {
    return 0;
}
BOOL CreateDirectoryA(LPCSTR, LPSECURITY_ATTRIBUTES) {
    return 0;
}
void GetSystemTime(LPSYSTEMTIME time) {
    *time = SYSTEMTIME{2026, 12, 2, 15, 10, 0, 0, 0};
}
HWND GetConsoleWindow() {
    return nullptr;
}
BOOL SetForegroundWindow(HWND) {
    return 0;
}
HWND GetForegroundWindow() {
    return nullptr;
}
BOOL IsWindowVisible(HWND) {
    return 0;
}
}

namespace {

struct Size {
    std::uint32_t width;
    std::uint32_t height;
};
const Size kSizes[] = {{256, 360}, {1000, 1000}, {4096, 4096}};

std::vector<std::uint8_t> grayImage(Size size) {
    std::vector<std::uint8_t> gray(std::size_t{size.width} * size.height);
    for (std::size_t i = 0; i < gray.size(); ++i) {
        gray[i] = static_cast<std::uint8_t>(i * 31 + (i >> 7));
    }
    return gray;
}

std::vector<std::uint8_t> fileBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::abort();
}

void syncFolder(const char* folder) {
    const int fd = open(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0 || fsync(fd) != 0 || close(fd) != 0) {
        fail(folder);
    }
}

void syncFile(const char* path) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0 || fdatasync(fd) != 0 || close(fd) != 0) {
        fail(path);
    }
}

// The bytes in one write to a new file, put on the disk (unless `durable` is false) and moved to
// `path` in `folder` as the program moves its files.
void writeOnce(const std::string& path, const char* folder, const std::vector<std::uint8_t>& bytes,
               bool durable = true) {
    const std::string temporary = path + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        (durable && fdatasync(fd) != 0) || std::rename(temporary.c_str(), path.c_str()) != 0 ||
        close(fd) != 0) {
        fail(path.c_str());
    }
    if (durable) {
        syncFolder(folder);
    }
}

// A capture's names are new each time in the program: the last bitmap and its record go.
void removeSaved() {
    std::remove("data/ridgeScan_2026.12.15.10.0.0.0.bmp");
    std::remove("records/ridgeScan_2026.12.15.10.0.0.0.json");
    std::remove("data/capture.bmp");
    std::remove("records/capture.json");
}

void removeUntimed(benchmark::State& state) {
    state.PauseTiming();
    removeSaved();
    state.ResumeTiming();
}

// One capture of a size, as each way saves it: the sample record as the stand-in service hands
// one out, and the three files' bytes as the program writes them, prepared beforehand for the
// limit.
struct Prepared {
    explicit Prepared(Size size)
        : gray(grayImage(size)),
          record(winbio_standin::makeSampleRecord(static_cast<std::uint16_t>(size.width),
                                                  static_cast<std::uint16_t>(size.height),
                                                  gray.size())) {
        std::copy(gray.begin(), gray.end(), record.image);
        sample = reinterpret_cast<WINBIO_BIR*>(record.bytes.get());
        view = *readSampleView(sample, record.size);
        format = *readSampleFormat(readStandardBlock(sample, record.size));
        BitmapImage bitmap;
        bitmap.fromGrayPixels(gray, size.width, size.height);
        // A bitmap never replaces a file: the one another size prepared goes first.
        std::filesystem::remove("prepared.bmp");
        bitmap.writeToFile("prepared.bmp");
        bitmapBytes = fileBytes("prepared.bmp");
        std::filesystem::remove("prepared.bmp");
        const std::string text =
            captureRecord({"data/ridgeScan_2026.12.15.10.0.0.0.bmp",
                           SYSTEMTIME{2026, 12, 2, 15, 10, 0, 0, 0}, format, true, 1},
                          currentRun());
        recordBytes.assign(text.begin(), text.end());
        std::filesystem::create_directory("data");
        std::filesystem::create_directory("records");
    }

    // The program's own saving steps: copy the pixels out of the sample, name the capture, fill
    // and write the bitmap, write the raw dump, write the record.
    void ours() {
        WINBIO_BIR* held = sample;
        saveCapture(view, held, 1, format);
    }
    // The same bytes in one write per file, with the same syncs and renames.
    void limit(bool durable = true) const {
        writeOnce("data/capture.bmp", "data", bitmapBytes, durable);
        writeOnce("rawData.bin", ".", gray, durable);
        writeOnce("records/capture.json", "records", recordBytes, durable);
    }

    std::vector<std::uint8_t> gray;
    winbio_standin::SampleRecord record;
    WINBIO_BIR* sample = nullptr;
    SampleView view;
    SampleFormat format;
    std::vector<std::uint8_t> bitmapBytes;
    std::vector<std::uint8_t> recordBytes;
};

void ours(benchmark::State& state, Size size) {
    Prepared capture(size);
    for (auto _ : state) {
        capture.ours();
        removeUntimed(state);
    }
}

void limitOf(benchmark::State& state, Size size, bool durable) {
    const Prepared capture(size);
    for (auto _ : state) {
        capture.limit(durable);
        removeUntimed(state);
    }
}

void limit(benchmark::State& state, Size size) {
    limitOf(state, size, true);
}

// The limit without a single sync: what the syncs cost, measured beside the others.
void unsynced(benchmark::State& state, Size size) {
    limitOf(state, size, false);
}

void stb(benchmark::State& state, Size size) {
    const Prepared capture(size);
    const auto& gray = capture.gray;
    for (auto _ : state) {
        stbi_write_bmp("data/capture.bmp", static_cast<int>(size.width),
                       static_cast<int>(size.height), 1, gray.data());
        syncFile("data/capture.bmp");
        syncFolder("data");
        std::FILE* raw = std::fopen("rawData.bin", "wb");
        std::fwrite(gray.data(), 1, gray.size(), raw);
        std::fflush(raw);
        fdatasync(fileno(raw));
        std::fclose(raw);
        syncFolder(".");
        std::FILE* record = std::fopen("records/capture.json", "wb");
        std::fwrite(capture.recordBytes.data(), 1, capture.recordBytes.size(), record);
        std::fflush(record);
        fdatasync(fileno(record));
        std::fclose(record);
        syncFolder("records");
        removeUntimed(state);
    }
}

// --- Ours against the limit in pairs ----------------------------------------------------------

// Other data, larger than the processor's last cache, read through before a cold save so that
// neither side finds any of its own there.
class CacheFlusher {
  public:
    CacheFlusher() : data_(std::size_t{96} << 20, 1) {}
    void flush() {
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < data_.size(); i += 64) {
            sum += data_[i];
        }
        sink_ = sum;
    }

  private:
    std::vector<std::uint8_t> data_;
    volatile std::uint64_t sink_ = 0;
};

struct Quartiles {
    double lower;
    double median;
    double upper;
};

Quartiles quartilesOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        const double position = q * static_cast<double>(values.size() - 1);
        const auto below = static_cast<std::size_t>(position);
        const std::size_t above = std::min(below + 1, values.size() - 1);
        const double share = position - static_cast<double>(below);
        return values[below] * (1 - share) + values[above] * share;
    };
    return {at(0.25), at(0.5), at(0.75)};
}

// `pairs` pairs of one save of ours and one of the limit, in an order drawn for each pair, after
// one untimed save of each; cold, each save comes after other data has been read. The ratio
// ours/limit of each pair.
std::vector<double> pairedRatios(Size size, bool cold, int pairs, std::mt19937& random,
                                 CacheFlusher& flusher) {
    Prepared saver(size);
    saver.ours();
    saver.limit();
    removeSaved();
    const auto timed = [&](auto save) {
        if (cold) {
            flusher.flush();
        }
        const auto start = std::chrono::steady_clock::now();
        save();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        removeSaved();
        return took.count();
    };
    std::vector<double> ratios;
    for (int i = 0; i < pairs; ++i) {
        double ours = 0;
        double limit = 0;
        if (std::bernoulli_distribution(0.5)(random)) {
            ours = timed([&] { saver.ours(); });
            limit = timed([&] { saver.limit(); });
        } else {
            limit = timed([&] { saver.limit(); });
            ours = timed([&] { saver.ours(); });
        }
        ratios.push_back(ours / limit);
    }
    return ratios;
}

void printPaired(int pairs, const std::string& filter) {
    if (pairs <= 0) {
        return;
    }
    std::mt19937 random(20270104);
    CacheFlusher flusher;
    std::printf("\nours/limit in pairs, the median of %d pairs' ratios (quartiles):\n", pairs);
    std::printf("%-12s %22s %22s\n", "size", "warm", "cold");
    for (const Size& size : kSizes) {
        const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
        if (!filter.empty() && !std::regex_search(tag, std::regex(filter))) {
            continue;
        }
        const Quartiles warm = quartilesOf(pairedRatios(size, false, pairs, random, flusher));
        const Quartiles cold = quartilesOf(pairedRatios(size, true, pairs, random, flusher));
        std::printf("%-12s %8.2f (%.2f to %.2f) %8.2f (%.2f to %.2f)\n", tag.c_str(), warm.median,
                    warm.lower, warm.upper, cold.median, cold.lower, cold.upper);
        std::fflush(stdout);
    }
}

// Collects each run's time so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // The median when repetitions are asked for, else the single run.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median) {
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
                cpuTimes_[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const {
        std::printf("\n%-12s %12s %12s %16s %14s\n", "size", "ours/limit", "ours/stb",
                    "CPU ours/limit", "syncs (ms)");
        for (const Size& size : kSizes) {
            const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
            if (!times_.contains("ours/" + tag) || !times_.contains("limit/" + tag) ||
                !times_.contains("stb/" + tag)) {
                continue;  // filtered out
            }
            const double o = times_.at("ours/" + tag);
            // What putting the two files on the disk adds to the limit's save.
            const double syncMs = times_.contains("unsynced/" + tag)
                                      ? times_.at("limit/" + tag) - times_.at("unsynced/" + tag)
                                      : 0.0;
            std::printf("%-12s %12.2f %12.2f %16.2f %14.2f\n", tag.c_str(),
                        o / times_.at("limit/" + tag), o / times_.at("stb/" + tag),
                        cpuTimes_.at("ours/" + tag) / cpuTimes_.at("limit/" + tag), syncMs);
        }
    }

  private:
    // Milliseconds, as the benchmarks report them.
    std::map<std::string, double> times_;     // wall time
    std::map<std::string, double> cpuTimes_;  // this thread's processor time
};

}  // namespace

int main(int argc, char** argv) {
    char scratch[] = "/tmp/ridgescan-bench-XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        return 1;
    }
    std::filesystem::current_path(scratch);
    // The run the records tell of, with the unit they name.
    RunRecord run;
    run.started = "2026-12-15T10:00:00.000Z";
    run.computer = "LAB-PC-3";
    run.process = 4242;
    run.program = "ridgescan 1.0.0";
    UnitRecord unit;
    unit.id = 1;
    unit.sensorSubType = 1;
    unit.deviceInstanceId = "RIDGESCAN\\SIMULATED";
    unit.manufacturer = "ridgescan";
    unit.model = "simulated sensor";
    run.units = {unit};
    beginRun(run);
    // The pairs' own settings, taken out before the benchmark library reads the rest: how many
    // pairs (0: none), the pairs alone, and the same filter of sizes as the library's.
    int pairs = 101;
    bool pairsOnly = false;
    std::string filter;
    std::vector<char*> given;
    for (int i = 0; i < argc; ++i) {
        constexpr std::string_view kPairs = "--pairs=";
        constexpr std::string_view kFilter = "--benchmark_filter=";
        const std::string_view arg = argv[i];
        if (arg.starts_with(kPairs)) {
            pairs = std::atoi(argv[i] + kPairs.size());
            continue;
        }
        if (arg == "--pairs_only") {
            pairsOnly = true;
            continue;
        }
        if (arg.starts_with(kFilter)) {
            filter = arg.substr(kFilter.size());
        }
        given.push_back(argv[i]);
    }
    for (const Size& size : kSizes) {
        const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
        for (const auto& [name, fn] :
             {std::pair{"ours/", &ours}, std::pair{"limit/", &limit}, std::pair{"stb/", &stb},
              std::pair{"unsynced/", &unsynced}}) {
            benchmark::RegisterBenchmark((name + tag).c_str(), fn, size)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    // The three ways of saving take turns, repetition by repetition, so that a slow phase of the
    // machine (its disk, its host) falls on all three alike instead of on whichever ran then. A
    // flag given on the command line still decides.
    std::vector<char*> args = given;
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    if (!pairsOnly) {
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.printRatios();
    }
    printPaired(pairs, filter);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(scratch);
    return 0;
}
