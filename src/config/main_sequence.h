// The program's main sequence and the exit routine.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::config {

// Runs the program once with the given arguments and returns its exit code.
// Every end passes through ExitRoutine exactly once.
int RunProgram(RunContext& ctx, const std::vector<std::string>& args);

// Closes an open outbound packet and open board files, then writes
// "Tarnwick Done.".
void ExitRoutine(RunContext& ctx);

// Stops a pack or unpack run whose setup file gives no packer password
// (USER_PW): the program never creates or matches a user without one.
void RequirePackerPassword(RunContext& ctx);

}  // namespace tarnwick::config
