#pragma once

#include <string_view>

namespace winbio_standin {

// Tells whoever runs the service something, as one line on standard error prefixed "winbio: "
// (standard output belongs to the program).
void printDiagnostic(std::string_view line);

}  // namespace winbio_standin
