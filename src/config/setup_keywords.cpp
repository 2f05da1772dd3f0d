#include "config/setup_keywords.h"

#include "run/log.h"
#include "run/run_context.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tarnwick::config {

std::optional<SetupKeyword> FindSetupKeyword(std::string_view name) {
  for (const SetupKeywordEntry& entry : kSetupKeywords)
    if (entry.name == name) return entry.keyword;
  return std::nullopt;
}

std::string_view SetupKeywordName(SetupKeyword keyword) {
  return kSetupKeywords[static_cast<std::size_t>(keyword)].name;
}

bool ApplySwitch(RunContext& ctx, SetupKeyword keyword) {
  const SetupKeywordEntry& entry = kSetupKeywords[static_cast<std::size_t>(keyword)];
  if (entry.flag == nullptr) return false;
  ctx.cfg.*entry.flag = entry.value;
  // The first line of this run in the log file.
  if (keyword == SetupKeyword::kLogFile) LogLine(ctx, "");
  return true;
}

std::string ReadKeyword(std::string_view line, std::size_t& pos) {
  return platform::UpperCase(platform::Trim(platform::NextToken(line, ' ', pos)));
}

std::string CommandErrorLine(RunContext& ctx, std::string_view prefix, unsigned lineNumber) {
  return std::string(prefix) + ctx.cfg.setupFileName + " at line " +
         platform::RightAligned(lineNumber, 2);
}

void ReadSetupLines(RunContext& ctx, platform::TextReader& file, const SetupLineActions& actions) {
  unsigned lineNumber = 0;
  while (!platform::AtEnd(file)) {
    std::size_t pos = 1;
    std::string line = platform::ReadLine(file, 80);
    ++lineNumber;
    if (actions.onLine) actions.onLine(lineNumber, line);
    std::string word = ReadKeyword(line, pos);
    if (word.empty() || word[0] == '{') continue;  // blank or comment line
    std::optional<SetupKeyword> keyword = FindSetupKeyword(word);
    if (!keyword) {
      // A first word beginning with ";" is a comment.
      if (word[0] != ';') LogLine(ctx, CommandErrorLine(ctx, actions.badLinePrefix, lineNumber));
      continue;
    }
    switch (actions.onKeyword(*keyword, line, pos)) {
      case SetupLineResult::kDone:
        break;
      case SetupLineResult::kBadLine:
        LogLine(ctx, CommandErrorLine(ctx, actions.badLinePrefix, lineNumber));
        break;
      case SetupLineResult::kBadNumber:
        LogLine(ctx, CommandErrorLine(ctx, actions.badNumberPrefix, lineNumber));
        break;
    }
  }
}

}  // namespace tarnwick::config
