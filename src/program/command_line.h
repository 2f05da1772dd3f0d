// Command line, start values and usage text.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::program {

// Reads the mode letters (P, U, C, L, S with an optional leading "-" or
// "/"), the selective pack form P<board>,<first>[-<last>] and a setup file
// name, taken as typed. A malformed selective pack, and S together with P,
// U or C, end the run with exit code 1, and so does an argument that is
// neither a mode nor the name of an existing file.
void ReadCommandLine(RunContext& ctx, const std::vector<std::string>& args);

// Gives every setting of the setup file its start value.
void SetDefaults(RunContext& ctx);

// The usage text, one line per element.
std::vector<std::string> UsageLines();

// Clears the screen and writes the usage text to it.
void ShowUsage(RunContext& ctx);

}  // namespace tarnwick::program
