// ridgescan-export: a capture folder's bitmaps and records as a data set NIST's tools read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the program's platform entry gives it: its arguments in UTF-8 and where its words go.
struct Console {
    void (*writeOut)(std::string_view text);
    void (*writeError)(std::string_view text);
    // Progress is shown, on a line that updates, only where standard error is a terminal.
    bool errorIsTerminal = false;
    // What separates a folder's name from a file's in the paths the program shows: '\\' on
    // Windows, where a user gives paths so.
    char separator = '/';
};

// Exit statuses.
inline constexpr int kExported = 0;    // every capture that can be exported is
inline constexpr int kNotAll = 1;      // something could not be read or written
inline constexpr int kBadCommand = 2;  // a bad option, or no capture folder

// Runs the program on its arguments (without the program's name).
int runExport(const std::vector<std::string>& arguments, const Console& console);
