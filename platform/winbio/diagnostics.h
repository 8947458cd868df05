#pragma once

#include <string>
#include <string_view>

namespace winbio_standin {

// Tells whoever runs the service something, as one line on standard error prefixed "winbio: "
// (standard output belongs to the program). Control characters in it, which may come from a
// setting's value, are escaped.
void printDiagnostic(std::string_view line);

// `text` with its control characters (and the backslash) written as C escapes: "\x1b", "\n",
// "\\". Other bytes are kept.
std::string escapeControls(std::string_view text);

}  // namespace winbio_standin
