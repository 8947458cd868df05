// Two programs, or two runs, in one folder: what one run finds there and what it leaves for
// others. The cases for every build are in shared_folder_test.cpp, those for the Linux program
// alone in shared_folder_linux_test.cpp.
#pragma once

#include <fstream>

#include "tests/e2e_fixture.h"

namespace e2e {

class SharedFolder : public EndToEnd {
  protected:
    static void writeFile(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
};

}  // namespace e2e
