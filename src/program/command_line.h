// Command line, start values and usage text.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::program {

// Reads the mode letters (P, U, C, L with an optional leading "-" or "/"),
// the selective pack form P<board>,<first>[-<last>] and a setup file name.
// A malformed selective pack ends the run with exit code 1.
void ReadCommandLine(RunContext& ctx, const std::vector<std::string>& args);

// Gives every setting of the setup file its start value.
void SetDefaults(RunContext& ctx);

// Writes the usage text to the screen.
void ShowUsage(RunContext& ctx);

}  // namespace tarnwick::program
