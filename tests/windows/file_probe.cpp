// Test helper for Windows (run under Wine): checks how the program's output files share.
//   file_probe share-check PATH     holds PATH open through OutputFile while a second process
//                                   opens it for reading and writing; prints "shared" or
//                                   "not shared"
//   file_probe open PATH            (the second process) exit code 0 if PATH opens for reading
//                                   and writing
//   file_probe lock-run PATH PROG   opens PATH with no sharing at all, runs PROG while it is held
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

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
        const int code = runAndWait(std::string("\"") + argv[0] + "\" open \"" + argv[2] + "\"");
        output.close();
        std::printf("%s\n", code == 0 ? "shared" : "not shared");
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "lock-run") == 0) {
        HANDLE file = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            std::printf("cannot lock %s\n", argv[2]);
            return 2;
        }
        std::fflush(stdout);
        const int code = runAndWait(std::string("\"") + argv[3] + "\"");
        CloseHandle(file);
        return code;
    }
    std::fprintf(stderr, "usage: file_probe share-check PATH | open PATH | lock-run PATH PROG\n");
    return 2;
}
