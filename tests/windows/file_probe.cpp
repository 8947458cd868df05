// Test helper for Windows (run under Wine): checks how the program's output files share.
//   file_probe share-check PATH        writes PATH through OutputFile and, while the file is being
//                                      written, has a second process open it (under its temporary
//                                      name) for reading and writing; prints "shared" or
//                                      "not shared"
//   file_probe open PATH               (the second process) exit code 0 if PATH opens for reading
//                                      and writing
//   file_probe hold-run PATH SHARE PROG
//                                      opens PATH (creating it if missing) with SHARE ("none",
//                                      "read-write" or "all") and runs PROG while it is held
//   file_probe scan-run MS PROG        runs PROG while acting as a virus scanner does on the
//                                      current folder and "data": opens each new file (each
//                                      temporary, capture and dump) for reading, sharing reading
//                                      and writing but not deletion, for MS milliseconds; prints
//                                      how many files it held
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "output/output_file.h"

namespace {

int runAndWait(std::string commandLine) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::printf("cannot start %s\n", commandLine.c_str());
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(code);
}

// The temporary file in the current directory: its name is the only one that starts with "~rs"
// and ends in ".tmp".
std::string temporaryFile() {
    std::string found;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string candidate = entry.path().filename().string();
        if (candidate.starts_with("~rs") && candidate.ends_with(".tmp")) {
            found = candidate;
        }
    }
    return found;
}

// A scanner: looks at the folders every few milliseconds and holds each file it has not seen
// before (by name and file index, so that a replaced rawData.bin is new again) for a while.
struct Scanner {
    DWORD holdMs = 0;
    volatile LONG stop = 0;
    int held = 0;
};

DWORD WINAPI scan(void* argument) {
    auto& scanner = *static_cast<Scanner*>(argument);
    struct Held {
        HANDLE file;
        ULONGLONG until;
    };
    std::vector<Held> holding;
    std::map<std::string, ULONGLONG> lastIndex;
    while (scanner.stop == 0 || !holding.empty()) {
        const ULONGLONG now = GetTickCount64();
        for (auto it = holding.begin(); it != holding.end();) {
            if (now >= it->until || scanner.stop != 0) {
                CloseHandle(it->file);
                it = holding.erase(it);
            } else {
                ++it;
            }
        }
        for (const char* folder : {".", "data"}) {
            std::error_code error;
            for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
                 it.increment(error)) {
                const std::string name = it->path().string();
                if (scanner.stop != 0 || !it->is_regular_file(error)) {
                    continue;
                }
                const HANDLE file =
                    CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (file == INVALID_HANDLE_VALUE) {
                    continue;  // gone, or held against us
                }
                BY_HANDLE_FILE_INFORMATION info{};
                GetFileInformationByHandle(file, &info);
                const ULONGLONG index = (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
                const auto seen = lastIndex.find(name);
                if (seen != lastIndex.end() && seen->second == index) {
                    CloseHandle(file);
                    continue;
                }
                lastIndex[name] = index;
                holding.push_back({file, now + scanner.holdMs});
                ++scanner.held;
            }
        }
        Sleep(2);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "open") == 0) {
        HANDLE file =
            CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return 1;
        }
        CloseHandle(file);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "share-check") == 0) {
        const std::uint8_t bytes[] = {1, 2, 3};
        OutputFile output(argv[2]);
        output.write(bytes, sizeof bytes);
        const std::string temporary = temporaryFile();
        const int code =
            temporary.empty()
                ? -1
                : runAndWait(std::string("\"") + argv[0] + "\" open \"" + temporary + "\"");
        output.close();
        std::printf("%s\n", code == 0 ? "shared" : "not shared");
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "hold-run") == 0) {
        DWORD share = 0;
        if (std::strcmp(argv[3], "read-write") == 0) {
            share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        } else if (std::strcmp(argv[3], "all") == 0) {
            share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        }
        HANDLE file = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            std::printf("cannot open %s\n", argv[2]);
            return 2;
        }
        std::fflush(stdout);
        const int code = runAndWait(std::string("\"") + argv[4] + "\"");
        CloseHandle(file);
        return code;
    }
    if (argc == 4 && std::strcmp(argv[1], "scan-run") == 0) {
        Scanner scanner;
        scanner.holdMs = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
        const HANDLE thread = CreateThread(nullptr, 0, scan, &scanner, 0, nullptr);
        if (thread == nullptr) {
            std::printf("cannot start the scanner\n");
            return 2;
        }
        const int code = runAndWait(std::string("\"") + argv[3] + "\"");
        InterlockedExchange(&scanner.stop, 1);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        std::fprintf(stderr, "scanner held %d files\n", scanner.held);
        return code;
    }
    std::fprintf(stderr,
                 "usage: file_probe share-check PATH | open PATH | hold-run PATH SHARE "
                 "PROG | scan-run MS PROG\n");
    return 2;
}
