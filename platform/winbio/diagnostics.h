#pragma once

#include <string_view>

namespace winbio_standin {

// One line for whoever runs the service, on standard error, prefixed "winbio: " (standard output
// belongs to the program).
void say(std::string_view line);

}  // namespace winbio_standin
