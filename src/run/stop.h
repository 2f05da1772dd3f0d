// Ending a run early: StopRun and failed unchecked I/O unwind to main as a
// RunStopped carrying the exit code and, where the stop was not explained
// yet, the line that explains it; the exit routine runs there once.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::platform {
struct File;
}

namespace tarnwick {

// Thrown to end the run; caught only by the main sequence, which writes
// `line` (when it is not empty) as an error line.
struct RunStopped {
  int exitCode = 0;
  std::string line;
};

// Ends the run with the exit code (0..255); the reason was logged before.
[[noreturn]] void StopRun(int exitCode);
// Ends the run with the exit code and the line that explains it.
[[noreturn]] void StopRun(int exitCode, std::string line);

// Ends the run with the DOS error as exit code when `dosError` is not 0:
// the handling of every operation whose failure is not expected. The line
// says what failed: "  Error 101 <what>; Tarnwick halts!".
void CheckIo(int dosError, std::string_view what);

// CheckIo for an operation on an open file: `doing` is "reading",
// "writing", "closing" and the like, and the line names the file.
void CheckFileIo(int dosError, const platform::File& file, std::string_view doing);

// The line that explains a failed operation: "  Error <n> <what>; Tarnwick
// halts!".
std::string FailureLine(int dosError, std::string_view what);

}  // namespace tarnwick
