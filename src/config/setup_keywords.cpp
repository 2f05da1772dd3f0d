/*
 * Turns the setup file's text into settings by one pass over its lines, matching each first word
 * against the keyword table. Switches are stored here through the table's member pointers;
 * keywords with arguments go to the caller's onKeyword, whose result decides the error line.
 * Settings therefore take effect line by line, in file order, and errors are counted without
 * ending the pass.
 */
#include "config/setup_keywords.h"

#include "run/log.h"
#include "run/run_context.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tarnwick::config {

const SetupKeywordEntry* FindSetupKeyword(std::string_view name) {
  for (const SetupKeywordEntry& entry : kSetupKeywords)
    if (entry.name == name) return &entry;
  return nullptr;
}

// Indexes the table directly, relying on the order its static_assert checks; kSwitch (14) would
// give only the first switch, LOGFILE.
std::string_view SetupKeywordName(SetupKeyword keyword) {
  return kSetupKeywords[static_cast<std::size_t>(keyword)].name;
}

bool ApplySwitch(RunContext& ctx, const SetupKeywordEntry& entry) {
  if (entry.flag == nullptr) return false;
  ctx.cfg.*entry.flag = entry.value;
  // The first line of this run in the log file.
  if (entry.flag == &SetupConfig::logToFile) LogLine(ctx, "");
  return true;
}

std::string ReadKeyword(std::string_view line, std::size_t& pos) {
  return platform::UpperCase(platform::Trim(platform::NextToken(line, ' ', pos)));
}

std::string CommandErrorLine(RunContext& ctx, std::string_view prefix, unsigned lineNumber) {
  return std::string(prefix) + ctx.cfg.setupFileName + " at line " +
         platform::RightAligned(lineNumber, 2);
}

unsigned ReadSetupLines(RunContext& ctx, platform::TextReader& file,
                        const SetupLineActions& actions) {
  unsigned problems = 0;
  auto report = [&](std::string_view prefix, unsigned lineNumber) {
    ErrorLine(ctx, CommandErrorLine(ctx, prefix, lineNumber));
    ++problems;
  };
  unsigned lineNumber = 0;
  while (!platform::AtEnd(file)) {
    // Positions count from 1, and each line starts afresh.
    std::size_t pos = 1;
    const std::string whole = platform::ReadLine(file, std::string::npos);
    const std::string line = whole.substr(0, kSetupLineLength);
    ++lineNumber;
    // Runs before the keyword acts, so the pack and unpack reader still echoes the NOSETUP line
    // itself.
    if (actions.onLine) actions.onLine(lineNumber, line);
    std::string word = ReadKeyword(line, pos);
    // A first word beginning with "{" or ";" makes the line a comment.
    const bool comment = !word.empty() && (word[0] == '{' || word[0] == ';');
    // What stands after the characters read is lost; blanks lose nothing.
    const bool cut = !comment && !actions.cutLinePrefix.empty() &&
                     whole.size() > kSetupLineLength &&
                     !platform::Trim(std::string_view(whole).substr(kSetupLineLength)).empty();
    if (!word.empty() && !comment) {
      const SetupKeywordEntry* entry = FindSetupKeyword(word);
      if (!entry) {
        report(actions.badLinePrefix, lineNumber);
      } else if (!ApplySwitch(ctx, *entry)) {
        // ApplySwitch returned false, so this keyword takes arguments; the handler reads on from
        // pos.
        switch (actions.onKeyword(entry->keyword, line, pos)) {
          case SetupLineResult::kDone:
            break;
          case SetupLineResult::kBadLine:
            report(actions.badLinePrefix, lineNumber);
            break;
          case SetupLineResult::kBadNumber:
            report(actions.badNumberPrefix, lineNumber);
            break;
        }
      }
    }
    // Independent of the keyword's result: an unknown keyword on a cut line counts as two
    // problems, and 80 blanks followed by text count as one.
    if (cut) {
      ErrorLine(ctx, CommandErrorLine(ctx, actions.cutLinePrefix, lineNumber) +
                         std::string(actions.cutLineSuffix));
      ++problems;
    }
  }
  return problems;
}

}  // namespace tarnwick::config
