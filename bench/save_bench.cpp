// How long saving one capture takes, against the time to hand the same bytes to the operating
// system in one write per file and put them on the disk the way the program does (a new file,
// synced, moved into place, its folder synced), and against stb_image_write's BMP writer as a
// user would call it, followed by the same syncs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/capture_cycle.h"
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

// A capture's name is new each time in the program: the last bitmap goes, untimed.
void removeUntimed(benchmark::State& state, const char* path) {
    state.PauseTiming();
    std::remove(path);
    state.ResumeTiming();
}

// The program's own saving steps on a sample record: copy the pixels out of the sample, name the
// capture, fill and write the bitmap, write the raw dump.
void ours(benchmark::State& state, Size size) {
    const auto gray = grayImage(size);
    // A sample record as the stand-in service hands one out.
    const winbio_standin::SampleRecord record =
        winbio_standin::makeSampleRecord(static_cast<std::uint16_t>(size.width),
                                         static_cast<std::uint16_t>(size.height), gray.size());
    if (!record.bytes) {
        state.SkipWithError("no memory for the sample record");
        return;
    }
    std::copy(gray.begin(), gray.end(), record.image);
    auto* sample = reinterpret_cast<WINBIO_BIR*>(record.bytes.get());
    const auto view = readSampleView(sample, record.size);
    if (!view || view->width != size.width || view->height != size.height) {
        state.SkipWithError("the sample record does not read back");
        return;
    }
    std::filesystem::create_directory("data");
    for (auto _ : state) {
        WINBIO_BIR* held = sample;
        saveCapture(*view, held);
        removeUntimed(state, "data/ridgeScan_2026.12.15.10.0.0.0.bmp");
    }
}

void limitOf(benchmark::State& state, Size size, bool durable) {
    const auto gray = grayImage(size);
    BitmapImage bitmap;
    bitmap.fromGrayPixels(gray, size.width, size.height);
    // A bitmap never replaces a file: the one another size prepared goes first.
    std::filesystem::remove("prepared.bmp");
    bitmap.writeToFile("prepared.bmp");
    const auto prepared = fileBytes("prepared.bmp");
    std::filesystem::create_directory("data");
    for (auto _ : state) {
        writeOnce("data/capture.bmp", "data", prepared, durable);
        writeOnce("rawData.bin", ".", gray, durable);
        removeUntimed(state, "data/capture.bmp");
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
    const auto gray = grayImage(size);
    std::filesystem::create_directory("data");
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
        removeUntimed(state, "data/capture.bmp");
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
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(scratch);
    return 0;
}
