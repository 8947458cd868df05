/*
 * Prints messages on standard error, escaped first so that a newline or terminal sequence in a
 * setting's value cannot split the line or act on the terminal.
 */
#include "winbio/diagnostics.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace winbio_standin {

std::string escapeControls(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Doubled so that a backslash and an n in the text stay distinct from an escaped newline.
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\t') {
            escaped += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            escaped += "\\x";
            // High half first: 0x7f gives 7, then f.
            escaped += kDigits[byte >> 4];
            escaped += kDigits[byte & 0xf];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

void printDiagnostic(std::string_view line) {
    const std::string text = escapeControls(line);
    std::fprintf(stderr, "winbio: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

}  // namespace winbio_standin
