#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct ChildOptions {
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env;  // added to the parent's
    std::vector<std::string> unsetEnv;
    std::filesystem::path cwd;
    std::optional<unsigned long long> fileSizeLimit;      // RLIMIT_FSIZE, with SIGXFSZ ignored
    std::optional<unsigned long long> addressSpaceLimit;  // RLIMIT_AS
    // Run as an unprivileged user (nobody) when the tests run as root, so that file
    // permissions hold for the child.
    bool unprivileged = false;
    // Called about every 10 ms while the child runs, with its process id.
    std::function<void(pid_t)> whileRunning;
    // Standard output goes to this file instead of being collected.
    std::filesystem::path outFile;
    // The child leads a process group of its own (its id is the group's), so that it can be
    // stopped together with what it starts.
    bool ownProcessGroup = false;
};

struct ChildResult {
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs the child. What keeps it from starting (a folder it cannot enter, a program it may not
// run) is told on its standard error, with the system's reason.
ChildResult runChild(const ChildOptions& options);

// Runs a command of the system; its standard output, or nothing if it failed.
std::optional<std::string> runCommand(std::vector<std::string> argv);

// True when runChild's `unprivileged` really drops privileges.
bool runningAsRoot();

// Whether the process has stopped itself, or was stopped (SIGSTOP): its state is "T".
bool isStopped(pid_t pid);

// A process of the process group `group` that has stopped so, or 0.
pid_t stoppedInGroup(pid_t group);

}  // namespace test_support
