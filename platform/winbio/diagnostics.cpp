#include "winbio/diagnostics.h"

#include <cstdio>

namespace winbio_standin {

void printDiagnostic(std::string_view line) {
    std::fprintf(stderr, "winbio: %.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

}  // namespace winbio_standin
