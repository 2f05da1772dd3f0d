// The program's main sequence and the exit routine.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::program {

// Runs the program once with the given arguments and returns its exit code.
// Every end passes through ExitRoutine exactly once.
int RunProgram(RunContext& ctx, const std::vector<std::string>& args);

// Closes an open outbound packet and open board files, then writes
// "Tarnwick Done.".
void ExitRoutine(RunContext& ctx);

}  // namespace tarnwick::program
