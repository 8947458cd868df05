/*
 * Starts a child process with fork and exec, collects its output through pipes, and reads /proc to
 * find stopped processes. Whatever options ask for is set up in the child between fork and exec,
 * so the test process keeps its own folder, environment and limits. The parent drains the pipes
 * until they close and only then reaps the child. The /proc helpers can be called from the
 * whileRunning callback, with the child's id as the group when it leads its own.
 */
#include "tests/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace test_support {
namespace {

// In the child after fork: says on standard error why it cannot go on, and ends with `code`.
[[noreturn]] void childFailed(const char* what, const std::string& subject, int code) {
    // Saved first, since building the message may change errno.
    const int error = errno;
    const std::string line =
        std::string("runChild: ") + what + " " + subject + ": " + std::strerror(error) + "\n";
    const ssize_t ignored = write(2, line.data(), line.size());
    static_cast<void>(ignored);  // nowhere else to say it
    // Skips exit handlers and stdio flushing, which would repeat output buffered by the parent
    // before the fork.
    _exit(code);
}

}  // namespace

ChildResult runChild(const ChildOptions& options) {
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> argv;
    for (const auto& arg : options.argv) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    // execvp needs a null at the end; the other pointers borrow from options.argv.
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        if (options.ownProcessGroup) {
            setpgid(0, 0);
        }
        if (options.outFile.empty()) {
            dup2(outPipe[1], 1);
        } else {
            // Opened before chdir, so a relative path counts from the parent's folder, and before
            // privileges are dropped.
            const int out = open(options.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0) {
                childFailed("cannot open", options.outFile.string(), 124);
            }
            dup2(out, 1);
            close(out);
        }
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
            childFailed("cannot enter", options.cwd.string(), 126);
        }
        // Unset comes first, so a name in both lists ends up with the value from env.
        for (const auto& name : options.unsetEnv) {
            unsetenv(name.c_str());
        }
        for (const auto& [name, value] : options.env) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        if (options.fileSizeLimit) {
            // An ignored signal stays ignored across exec, so a write past the limit fails with
            // EFBIG instead of killing the program.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.addressSpaceLimit) {
            const rlimit limit{*options.addressSpaceLimit, *options.addressSpaceLimit};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.unprivileged && geteuid() == 0) {
            constexpr uid_t kNobody = 65534;
            // The user id goes last: once it is given up, the process may no longer change its
            // groups.
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
                childFailed("cannot become", "nobody", 125);
            }
        }
        execvp(argv[0], argv.data());
        childFailed("cannot run", options.argv.at(0), 127);
    }
    if (options.ownProcessGroup) {
        setpgid(pid, pid);  // as the child does, whichever comes first
    }
    // While the parent held these write ends, the reads below would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);

    ChildResult result;
    // Both pipes are polled together; draining one first could block a child that has filled the
    // other.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    if (!options.outFile.empty()) {
        close(outPipe[0]);
        fds[0].fd = -1;  // poll skips it
        --open;
    }
    while (open > 0) {
        if (options.whileRunning) {
            options.whileRunning(pid);
        }
        // A timeout or an interrupted poll just goes round again, which is what repeats the
        // callback.
        if (poll(fds, 2, options.whileRunning ? 10 : -1) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // A hangup can arrive with data still buffered, so the pipe is closed only once read
            // returns no more.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[65536];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exited = WIFEXITED(status);
    // An exit with 3 gives exitCode 3 and signal 0; a death by SIGKILL gives -1 and 9.
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

std::optional<std::string> runCommand(std::vector<std::string> argv) {
    ChildOptions options;
    options.argv = std::move(argv);
    const auto result = runChild(options);
    if (!result.exited || result.exitCode != 0) {
        return std::nullopt;
    }
    return result.out;
}

bool runningAsRoot() {
    return geteuid() == 0;
}

bool isStopped(pid_t pid) {
    // "pid (name) state ...": the name may hold anything, so the state follows its last ')'.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // In "42 (a) b) T 1" the last ')' is at 8 and the state at 10. A process already gone leaves
    // the line empty, which gives false.
    const std::size_t name = line.rfind(')');
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'T';
}

pid_t stoppedInGroup(pid_t group) {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(name));
        // A process that vanished since the listing makes getpgid return -1, which matches no real
        // group.
        if (getpgid(pid) == group && isStopped(pid)) {
            return pid;
        }
    }
    return 0;
}

}  // namespace test_support
