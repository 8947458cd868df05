#pragma once

#include <filesystem>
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
};

struct ChildResult {
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

ChildResult runChild(const ChildOptions& options);

}  // namespace test_support
