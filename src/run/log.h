// The log writer: one line to the screen and/or tarnwick.log, and the
// activity stamp.
#pragma once

#include <string_view>

namespace tarnwick {

struct RunContext;

// Writes one line (at most 255 bytes) to the screen when LogToScreen is
// set and appends it to the log file when LogToFile is set; the file is
// opened, appended to and closed for every line.
void LogLine(RunContext& ctx, std::string_view text);

// Writes a line straight to the screen, never to the log file.
void ScreenLine(RunContext& ctx, std::string_view text);
// Writes text to the screen without ending the line.
void ScreenText(RunContext& ctx, std::string_view text);
// Ends the screen line (CR LF).
void ScreenEndLine(RunContext& ctx);
// Writes a lone CR, so the next text overwrites the screen line.
void ScreenReturn(RunContext& ctx);

// Logs an empty line and "<banner> Active on MM/DD/YY at HH:MM:SS.hh".
void WriteActivityStamp(RunContext& ctx);

}  // namespace tarnwick
