#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "export/exporter.h"

namespace {

void writeTo(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void writeOut(std::string_view text) {
    writeTo(stdout, text);
}

void writeError(std::string_view text) {
    writeTo(stderr, text);
}

}  // namespace

int main(int argc, char** argv) {
    // Linux names files in bytes: the arguments go through as they are.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const Console console{writeOut, writeError, isatty(STDERR_FILENO) == 1, '/'};
    return runExport(arguments, console);
}
