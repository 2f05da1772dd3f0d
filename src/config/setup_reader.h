// The setup file reader (Tarnwick.cfg).
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::config {

// Reads SetupFileName into the configuration, echoing every line, and ends
// with the activity stamp. A file that cannot be opened stops the run.
void ReadSetupFile(RunContext& ctx);

// Appends a NAME rule with both names upper-cased.
void AddNameTranslation(RunContext& ctx, std::string_view localName, std::string_view netName);

// The text between the first two double quotes of the line; empty when the
// line has fewer than two.
std::string QuotedText(std::string_view line);

// The line as the echo shows it: the value of a USER_PW line is masked.
std::string MaskedEcho(std::string_view line);

// The keyword of a setup line: the first blank-delimited token, trimmed and
// upper-cased. Leaves `pos` after it.
std::string ReadKeyword(std::string_view line, std::size_t& pos);

// The command-error line for a line number.
std::string CommandErrorLine(RunContext& ctx, std::string_view prefix, unsigned lineNumber);

}  // namespace tarnwick::config
