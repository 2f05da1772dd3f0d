// Ending a run early: StopRun and failed unchecked I/O unwind to main as a
// RunStopped carrying the exit code and, where the stop was not explained
// yet, the line that explains it; the exit routine runs there once.
//
// Which calls end the run is in their names. The platform layer returns a
// DOS error number from every call and never ends the run. Above it a call
// named Try... hands its failure back as a DOS error (its int result, an
// `err` argument or an error field of its result) for the caller to handle
// or pass to CheckIo; a call with a plain name ends the run through CheckIo,
// CheckFileIo, StopRun or Halt when it fails. A bool whose false is an
// ordinary answer (Find, Is, Board::Open with its line logged) keeps its
// plain name. doc/code.md, "How a call fails", says more.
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
