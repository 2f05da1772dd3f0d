// Ending a run early: StopRun and failed unchecked I/O unwind to main as a
// RunStopped carrying the exit code; the exit routine runs there once.
#pragma once

namespace tarnwick {

// Thrown to end the run; caught only by the main sequence.
struct RunStopped {
  int exitCode = 0;
};

// Ends the run with the exit code (0..255).
[[noreturn]] void StopRun(int exitCode);

// Ends the run with the DOS error as exit code when `dosError` is not 0:
// the handling of every file operation whose failure is not expected.
void CheckIo(int dosError);

}  // namespace tarnwick
