// What an end-to-end test binary runs, and what it runs it with: each binary's build defines
// these (its e2e_config.cpp), so that the test cases themselves are compiled once for every
// build of the program they run.
#pragma once

#include <string>
#include <utility>
#include <vector>

// What runs the program (nothing for a native one; Wine's loader), and its settings.
extern const std::vector<std::string> kRunner;
extern const std::vector<std::pair<std::string, std::string>> kRunnerEnv;
// The program under test, and the Linux build of it to compare with.
extern const char* const kProgram;
extern const char* const kReference;
// ridgescan-export of the same build, and the Linux build of it.
extern const char* const kExport;
extern const char* const kExportReference;
// The Windows tests' helper, and the 32-bit Windows program users get.
extern const char* const kFileProbe;
extern const char* const kPe32;
// Built with the sanitizers.
extern const bool kSanitizedBuild;
// Preloaded into the program to hold it at a chosen moment (output_shim.cpp).
extern const char* const kOutputShim;
// A library that leaves a mark if it is ever loaded from the capture folder.
extern const char* const kPlantedLibrary;
// libfaketime, or "" where it was not found.
extern const char* const kFaketime;
// Every suite must run: a test that cannot fails instead of skipping.
extern const bool kRequireAllSuites;
