// The keywords of the setup file and the loop over its lines, shared by the
// reader of pack and unpack runs and by the setup check.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "run/settings.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::platform {
struct TextReader;
}

namespace tarnwick::config {

// Every keyword of the setup file that takes arguments, and one enumerator
// for all the switches. A `switch` over it without a default makes the
// compiler name a keyword that a reader of the file forgets.
enum class SetupKeyword {
  kQuorbDir,
  kUsersDir,
  kInbound,
  kOutbound,
  kArea,
  kEmail,
  kOrigin,
  kOrigText,
  kName,
  kUserName,
  kUserPw,
  kDrive,
  kPassword,
  kRoute,
  // The switches: keywords without arguments that set one flag, each as
  // its entry in the table says. The loop over the lines (ReadSetupLines)
  // acts on them itself.
  kSwitch,
};

// One keyword: its name as matched and, for a switch, the flag it sets and
// the value it gives it.
struct SetupKeywordEntry {
  std::string_view name;  // upper case
  SetupKeyword keyword;
  bool SetupConfig::*flag;  // nullptr for a keyword with arguments
  bool value;
};

// The table of keywords: those with arguments in the order of the
// enumerators, then the switches.
inline constexpr SetupKeywordEntry kSetupKeywords[] = {
    {"QUORB_DIR", SetupKeyword::kQuorbDir, nullptr, false},
    {"USERS_DIR", SetupKeyword::kUsersDir, nullptr, false},
    {"INBOUND", SetupKeyword::kInbound, nullptr, false},
    {"OUTBOUND", SetupKeyword::kOutbound, nullptr, false},
    {"AREA", SetupKeyword::kArea, nullptr, false},
    {"EMAIL", SetupKeyword::kEmail, nullptr, false},
    {"ORIGIN", SetupKeyword::kOrigin, nullptr, false},
    {"ORIG_TEXT", SetupKeyword::kOrigText, nullptr, false},
    {"NAME", SetupKeyword::kName, nullptr, false},
    {"USER_NAME", SetupKeyword::kUserName, nullptr, false},
    {"USER_PW", SetupKeyword::kUserPw, nullptr, false},
    {"DRIVE", SetupKeyword::kDrive, nullptr, false},
    {"PASSWORD", SetupKeyword::kPassword, nullptr, false},
    {"ROUTE", SetupKeyword::kRoute, nullptr, false},
    {"LOGFILE", SetupKeyword::kSwitch, &SetupConfig::logToFile, true},
    {"NOSCREEN", SetupKeyword::kSwitch, &SetupConfig::logToScreen, false},
    {"NO_USAGECOUNT", SetupKeyword::kSwitch, &SetupConfig::countUsage, false},
    {"STRIP_SEENBY", SetupKeyword::kSwitch, &SetupConfig::stripSeenBy, true},
    {"MESSAGE_THREADS", SetupKeyword::kSwitch, &SetupConfig::buildThreads, true},
    {"NO_PROPERNAMES", SetupKeyword::kSwitch, &SetupConfig::properNames, false},
    {"NOSETUP", SetupKeyword::kSwitch, &SetupConfig::echoSetup, false},
};

// The table holds every keyword with arguments once, at the place of its
// enumerator and without a flag, then the switches, each with its flag;
// every name is of capitals and no other keyword has it.
constexpr bool SetupKeywordTableIsWhole() {
  constexpr std::size_t withArguments = static_cast<std::size_t>(SetupKeyword::kSwitch);
  for (std::size_t i = 0; i < std::size(kSetupKeywords); ++i) {
    const SetupKeywordEntry& entry = kSetupKeywords[i];
    const bool isSwitch = i >= withArguments;
    if (isSwitch ? entry.keyword != SetupKeyword::kSwitch || entry.flag == nullptr
                 : static_cast<std::size_t>(entry.keyword) != i || entry.flag != nullptr)
      return false;
    if (entry.name.empty()) return false;
    for (char c : entry.name)
      if (c >= 'a' && c <= 'z') return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kSetupKeywords[j].name == entry.name) return false;
  }
  return std::size(kSetupKeywords) > withArguments;
}
static_assert(SetupKeywordTableIsWhole());

// The table's entry of the keyword with this name (an upper-cased first
// word), if any.
const SetupKeywordEntry* FindSetupKeyword(std::string_view name);

// The name of a keyword with arguments as the setup file writes it.
std::string_view SetupKeywordName(SetupKeyword keyword);

// Acts on a switch: sets its flag; LOGFILE then writes the run's first line
// to the log file. False, with nothing done, for a keyword with arguments.
bool ApplySwitch(RunContext& ctx, const SetupKeywordEntry& entry);

// The keyword of a setup line: the first blank-delimited token, trimmed and
// upper-cased. Leaves `pos` after it.
std::string ReadKeyword(std::string_view line, std::size_t& pos);

// The command-error line for a line number: the prefix, the setup file
// name, " at line " and the number right-aligned in two characters.
std::string CommandErrorLine(RunContext& ctx, std::string_view prefix, unsigned lineNumber);

// How a keyword's line went.
enum class SetupLineResult {
  kDone,
  kBadLine,    // reported as an unknown keyword is
  kBadNumber,  // a number of the line does not convert
};

// What the loop over the setup file's lines does besides reading them.
struct SetupLineActions {
  // Called with every line as read, before its keyword is taken; may be
  // left empty.
  std::function<void(unsigned lineNumber, const std::string& line)> onLine;
  // Acts on a known keyword with arguments (a switch the loop sets
  // itself); `pos` stands after the keyword.
  std::function<SetupLineResult(SetupKeyword keyword, const std::string& line, std::size_t& pos)>
      onKeyword;
  // Command-error prefixes: of an unknown keyword or a bad line, and of a
  // number that does not convert.
  std::string_view badLinePrefix;
  std::string_view badNumberPrefix;
  // The line for a line longer than the characters read, whose rest holds
  // more than blanks: prefix, the setup file name, " at line ", the number
  // and the suffix. None when the prefix is empty.
  std::string_view cutLinePrefix;
  std::string_view cutLineSuffix;
};

// The characters of a setup line that are read; the rest is ignored.
inline constexpr std::size_t kSetupLineLength = 80;

// Reads the open setup file to its end: each line cut to 80 characters and
// numbered from 1. Blank lines and lines whose first word begins with "{"
// are skipped; an unknown keyword gives the bad-line error unless it
// begins with ";". A switch sets its flag (ApplySwitch); a keyword with
// arguments goes to onKeyword, and its result's
// error line, if any, follows the keyword's own lines; then comes the
// line for a line that was cut, when asked for. Returns the number of
// these error lines.
unsigned ReadSetupLines(RunContext& ctx, platform::TextReader& file,
                        const SetupLineActions& actions);

}  // namespace tarnwick::config
