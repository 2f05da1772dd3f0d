// The log writer: one line to the screen and/or tarnwick.log, and the
// activity stamp.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

struct RunContext;

// Writes one line (at most 255 bytes) to the screen when LogToScreen is
// set and appends it to the log file when LogToFile is set; the file is
// opened, appended to and closed for every line.
void LogLine(RunContext& ctx, std::string_view text);

// A line that explains why the run fails or ends with a non-zero exit code:
// logged as LogLine does, and written to standard error too (control bytes
// made visible, ended by LF), whatever NOSCREEN says, so that a script that
// sends the screen elsewhere still sees it.
void ErrorLine(RunContext& ctx, std::string_view text);

// ErrorLine, then ends the run with the exit code.
[[noreturn]] void Halt(RunContext& ctx, std::string_view text, int exitCode = 1);

// Writes the line of a stop that unwound to the main sequence: to standard
// error first, then to the screen and the log where they still take it.
// Never throws.
void StopLine(RunContext& ctx, std::string_view text);

// Writes a line straight to the screen, never to the log file.
void ScreenLine(RunContext& ctx, std::string_view text);
// ScreenLine for a line that explains a failure: standard error gets it too.
void ScreenErrorLine(RunContext& ctx, std::string_view text);
// Writes text to the screen without ending the line.
void ScreenText(RunContext& ctx, std::string_view text);
// Ends the screen line (CR LF).
void ScreenEndLine(RunContext& ctx);
// Writes a lone CR, so the next text overwrites the screen line.
void ScreenReturn(RunContext& ctx);

// Logs an empty line and "<banner> Active on MM/DD/YY at HH:MM:SS.hh".
void WriteActivityStamp(RunContext& ctx);

}  // namespace tarnwick
