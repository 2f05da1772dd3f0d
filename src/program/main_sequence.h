// The program's main sequence and the exit routine.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::program {

// Runs the program once with the given arguments and returns its exit code.
// Every end passes through ExitRoutine exactly once, except the answer to
// --help, -h or --version, which writes its text alone.
int RunProgram(RunContext& ctx, const std::vector<std::string>& args);

// Ends every run: writes "Tarnwick Done.". The run lock and the files that
// a job held are closed by then: each closes itself when the job leaves
// it, a stop included.
void ExitRoutine(RunContext& ctx);

}  // namespace tarnwick::program
