// The Windows loop shipped in the ZIP, run by Wine's Command Prompt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ios>
#include <string>

#include "tests/e2e_config.h"
#include "tests/e2e_fixture.h"
#include "tests/test_support.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using test_support::readBytes;

class WindowsLoop : public EndToEnd {};

// The ZIP's loop.cmd under Wine's cmd, in a folder whose name holds an apostrophe, brackets, an
// ampersand and a non-ASCII letter, started from a captures folder where a powershell.bat lies in
// wait. Wine's PowerShell is a stub that runs nothing, so this reaches as far as starting it: the
// loop's own text is checked by the docs tests. The 64-bit cmd, a 64-bit Windows' Command Prompt:
// Wine's 32-bit side lacks SysWOW64's WindowsPowerShell folder, which Windows has.
TEST_F(WindowsLoop, FindsTheProgramBesideItselfAndStartsTheSystemsPowerShell) {
    const fs::path folder = dir_->path() / "o'brien (2) & \xc3\xbc";
    fs::create_directory(folder);
    const auto text = readBytes(RIDGESCAN_LOOP_CMD);
    std::ofstream(folder / "loop.cmd", std::ios::binary)
        << test_support::windowsLineEnds(std::string(text.begin(), text.end()));
    // The name goes through the wildcard: cmd reads a batch file's bytes in the OEM code page.
    std::ofstream(file("go.cmd"), std::ios::binary)
        << "@for /d %%d in (o*) do @call \"%%d\\loop.cmd\"\r\n";
    std::ofstream(file("powershell.bat"), std::ios::binary) << "@echo planted\r\n";

    const Run missing = runArgv({"cmd", "/c", "go.cmd"}, nullptr);
    EXPECT_EQ(missing.child.exitCode, 1);
    EXPECT_NE(missing.out.find("loop.cmd: ridgescan.exe is not in \"Z:"), std::string::npos)
        << missing.out << missing.err;
    EXPECT_NE(missing.out.find("\\o'brien (2) & "), std::string::npos) << missing.out;

    fs::copy_file(kProgram, folder / "ridgescan.exe");
    const Run started = runArgv({"cmd", "/c", "go.cmd"}, nullptr);
    EXPECT_EQ(started.child.exitCode, 0) << started.out << started.err;
    EXPECT_EQ(started.out.find("planted"), std::string::npos) << "the planted PowerShell ran";
    EXPECT_EQ(started.out + started.err, "") << "cmd could not read or run it";
}

}  // namespace
