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
//   file_probe scan-run MS TURNS GAP PROG
//                                      runs PROG while acting as virus scanners, indexers and
//                                      sync clients do on the current folder and "data": opens
//                                      each new file (each temporary, capture and dump) for
//                                      reading, sharing reading and writing but not deletion,
//                                      for MS milliseconds, lets go for GAP, and so on, TURNS
//                                      times; prints how many files it held, and its longest hold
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

// Programs that open each new file for a moment (a virus scanner, the search indexer, a sync
// client), one after another: each file that appears in the current folder or in "data" (new by
// name and creation time, so that a replaced rawData.bin is new again) is opened for reading,
// sharing reading and writing but not deletion, for `holdMs`, let go for `gapMs`, and so on,
// `turns` times. A watcher thread finds the files; a holder thread opens and closes them on
// time, so that no hold lasts longer than asked however long a look at the folders takes.
struct Scanner {
    struct Watched {
        std::string path;
        FILETIME created;
        int turnsLeft;
        HANDLE file;      // while held
        ULONGLONG at;     // when to take it (not held) or let it go (held)
        ULONGLONG since;  // when it was taken
    };
    DWORD holdMs = 0;
    DWORD gapMs = 0;
    int turns = 1;
    volatile LONG stop = 0;
    CRITICAL_SECTION lock;
    HANDLE wake = nullptr;
    std::vector<Watched> watched;
    int files = 0;
    int holds = 0;
    ULONGLONG longestMs = 0;
};

bool sameTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

DWORD WINAPI watch(void* argument) {
    auto& scanner = *static_cast<Scanner*>(argument);
    std::map<std::string, FILETIME> seen;
    while (scanner.stop == 0) {
        for (const std::string folder : {".", "data"}) {
            WIN32_FIND_DATAA found{};
            const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
            if (search == INVALID_HANDLE_VALUE) {
                continue;
            }
            do {
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    continue;
                }
                const std::string path = folder + "\\" + found.cFileName;
                const auto known = seen.find(path);
                if (known != seen.end() && sameTime(known->second, found.ftCreationTime)) {
                    continue;
                }
                seen[path] = found.ftCreationTime;
                EnterCriticalSection(&scanner.lock);
                scanner.watched.push_back(
                    {path, found.ftCreationTime, scanner.turns, nullptr, GetTickCount64(), 0});
                ++scanner.files;
                LeaveCriticalSection(&scanner.lock);
                SetEvent(scanner.wake);
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        Sleep(2);
    }
    return 0;
}

DWORD WINAPI hold(void* argument) {
    auto& scanner = *static_cast<Scanner*>(argument);
    for (;;) {
        EnterCriticalSection(&scanner.lock);
        const bool stopping = scanner.stop != 0;
        const ULONGLONG now = GetTickCount64();
        ULONGLONG next = now + 50;
        for (auto it = scanner.watched.begin(); it != scanner.watched.end();) {
            if (it->file == nullptr && stopping) {
                it = scanner.watched.erase(it);
                continue;
            }
            if (it->file != nullptr && (stopping || now >= it->at)) {
                CloseHandle(it->file);
                it->file = nullptr;
                const ULONGLONG heldMs = now - it->since;
                scanner.longestMs = heldMs > scanner.longestMs ? heldMs : scanner.longestMs;
                it->at = now + scanner.gapMs;
                if (--it->turnsLeft == 0 || stopping) {
                    it = scanner.watched.erase(it);
                    continue;
                }
            } else if (it->file == nullptr && !stopping && now >= it->at) {
                const HANDLE file =
                    CreateFileA(it->path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                FILETIME created{};
                if (file != INVALID_HANDLE_VALUE && GetFileTime(file, &created, nullptr, nullptr) &&
                    sameTime(created, it->created)) {
                    it->file = file;
                    it->since = now;
                    it->at = now + scanner.holdMs;
                    ++scanner.holds;
                } else {
                    // Gone, or another file under its name by now: that one is watched anew.
                    if (file != INVALID_HANDLE_VALUE) {
                        CloseHandle(file);
                    }
                    it = scanner.watched.erase(it);
                    continue;
                }
            }
            next = it->at < next ? it->at : next;
            ++it;
        }
        const bool done = stopping && scanner.watched.empty();
        LeaveCriticalSection(&scanner.lock);
        if (done) {
            return 0;
        }
        WaitForSingleObject(scanner.wake, static_cast<DWORD>(next > now ? next - now : 0));
    }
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
    if (argc == 6 && std::strcmp(argv[1], "scan-run") == 0) {
        Scanner scanner;
        scanner.holdMs = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
        scanner.turns = std::atoi(argv[3]);
        scanner.gapMs = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));
        InitializeCriticalSection(&scanner.lock);
        scanner.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        const HANDLE watcher = CreateThread(nullptr, 0, watch, &scanner, 0, nullptr);
        const HANDLE holder = CreateThread(nullptr, 0, hold, &scanner, 0, nullptr);
        if (scanner.wake == nullptr || watcher == nullptr || holder == nullptr) {
            std::printf("cannot start the scanner\n");
            return 2;
        }
        const int code = runAndWait(std::string("\"") + argv[5] + "\"");
        InterlockedExchange(&scanner.stop, 1);
        SetEvent(scanner.wake);
        WaitForSingleObject(watcher, INFINITE);
        WaitForSingleObject(holder, INFINITE);
        CloseHandle(watcher);
        CloseHandle(holder);
        std::fprintf(stderr, "scanner held %d files, %d times in all, the longest for %llu ms\n",
                     scanner.files, scanner.holds, scanner.longestMs);
        return code;
    }
    std::fprintf(stderr,
                 "usage: file_probe share-check PATH | open PATH | hold-run PATH SHARE "
                 "PROG | scan-run MS TURNS GAP PROG\n");
    return 2;
}
