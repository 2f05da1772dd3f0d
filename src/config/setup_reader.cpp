#include "config/setup_reader.h"

#include <algorithm>

#include "run/log.h"
#include "config/areas.h"
#include "config/board_list.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tarnwick::config {

using platform::Cap;
using platform::NextToken;

std::string QuotedText(std::string_view line) {
  std::size_t first = line.find('"');
  if (first == std::string_view::npos) return {};
  std::size_t second = line.find('"', first + 1);
  if (second == std::string_view::npos) return {};
  return std::string(line.substr(first + 1, second - first - 1));
}

std::string ReadKeyword(std::string_view line, std::size_t& pos) {
  return platform::UpperCase(platform::Trim(NextToken(line, ' ', pos)));
}

std::string MaskedEcho(std::string_view line) {
  std::size_t pos = 1;
  const std::string keyword = ReadKeyword(line, pos);
  if (keyword.rfind("USER_PW", 0) != 0) return std::string(line);
  std::size_t keep;
  if (keyword == "USER_PW") {
    // Keep the keyword as written, up to the blank that ends it.
    keep = std::min(pos - 2, line.size());
  } else {
    // USER_PW:secret or a tab after the keyword is no setting, but what
    // follows is meant as the password all the same.
    std::size_t start = line.find_first_not_of(' ');
    keep = std::min(start + 7, line.size());
  }
  // A line without a value has nothing to hide.
  if (platform::Trim(line.substr(keep)).empty()) return std::string(line);
  return std::string(line.substr(0, keep)) + " " + kPasswordMask;
}

std::string CommandErrorLine(RunContext& ctx, std::string_view prefix, unsigned lineNumber) {
  return std::string(prefix) + ctx.cfg.setupFileName + " at line " +
         platform::RightAligned(lineNumber, 2);
}

void AddNameTranslation(RunContext& ctx, std::string_view localName, std::string_view netName) {
  ctx.cfg.nameTranslations.push_back(
      {Cap(platform::UpperCase(localName), 80), Cap(platform::UpperCase(netName), 80)});
}

bool ApplySwitch(RunContext& ctx, std::string_view keyword) {
  SetupConfig& cfg = ctx.cfg;
  if (keyword == "LOGFILE") {
    cfg.logToFile = true;
    LogLine(ctx, "");  // the first line of this run in the log file
  } else if (keyword == "NOSCREEN") {
    cfg.logToScreen = false;
  } else if (keyword == "NO_USAGECOUNT") {
    cfg.countUsage = false;
  } else if (keyword == "STRIP_SEENBY") {
    cfg.stripSeenBy = true;
  } else if (keyword == "MESSAGE_THREADS") {
    cfg.buildThreads = true;
  } else if (keyword == "NO_PROPERNAMES") {
    cfg.properNames = false;
  } else if (keyword == "NOSETUP") {
    cfg.echoSetup = false;
  } else {
    return false;
  }
  return true;
}

bool ReadOrigin(RunContext& ctx, std::string_view line, std::size_t& pos) {
  // Only the node decides about the error line: a net that is not a number
  // (1:234/5 has no zone here) is 0 without a message.
  ctx.cfg.originNet = platform::TextToNumber16(NextToken(line, '/', pos)).value;
  platform::Number16 node = platform::TextToNumber16(NextToken(line, ' ', pos));
  ctx.cfg.originNode = node.value;
  return node.ok;
}

DriveLine ReadDriveLine(RunContext& ctx, std::string_view line, std::size_t& pos) {
  DriveLine d;
  std::string drive = NextToken(line, ' ', pos);
  d.hostDir = NextToken(line, ' ', pos);
  if (drive.size() != 2 || drive[1] != ':' || d.hostDir.empty()) return d;
  unsigned char c = platform::UpperChar(static_cast<unsigned char>(drive[0]));
  if (c < 'A' || c > 'Z') return d;
  d.letter = static_cast<char>(c);
  d.ok = true;
  platform::MapDrive(ctx.disk, d.letter, d.hostDir);
  return d;
}

void SetDefaultOriginText(SetupConfig& cfg) {
  if (cfg.originText.empty())
    cfg.originText = "(" + platform::NumberText(cfg.originNet) + "/" +
                     platform::NumberText(cfg.originNode) + ")";
}

namespace {

// Acts on one keyword; returns false when the keyword is not known.
// `numberFailed` reports a failed EMAIL board or ORIGIN node conversion, or
// a DRIVE line without a drive letter and a directory.
bool ApplyKeyword(RunContext& ctx, const std::string& keyword, const std::string& line,
                  std::size_t& pos, bool& numberFailed) {
  SetupConfig& cfg = ctx.cfg;
  auto token = [&](char delimiter) { return NextToken(line, delimiter, pos); };
  if (keyword == "QUORB_DIR") {
    LoadBoardList(ctx, token(' '));
  } else if (keyword == "OUTBOUND") {
    cfg.outboundDir = token(' ');
  } else if (keyword == "INBOUND") {
    cfg.inboundDir = token(' ');
  } else if (keyword == "USERS_DIR") {
    cfg.usersDir = Cap(platform::AddBackslash(token(' ')), 80);
  } else if (keyword == "AREA") {
    ParseAreaLine(ctx, line);
  } else if (keyword == "EMAIL") {
    platform::Number16 n = platform::TextToNumber16(token(' '));
    numberFailed = !n.ok;
    cfg.emailBoard = n.value;
    AddPackBoard(ctx, cfg.emailBoard);
  } else if (keyword == "ORIGIN") {
    numberFailed = !ReadOrigin(ctx, line, pos);
  } else if (keyword == "NAME") {
    std::string local = token(':');
    std::string net = token('.');
    AddNameTranslation(ctx, local, net);
  } else if (keyword == "ORIG_TEXT") {
    cfg.originText = Cap(QuotedText(line), 80);
  } else if (keyword == "USER_NAME") {
    cfg.packerUserName = token(' ');
  } else if (keyword == "USER_PW") {
    cfg.packerPassword = Cap(token(' '), 14);
  } else if (keyword == "DRIVE") {
    numberFailed = !ReadDriveLine(ctx, line, pos).ok;
  } else if (!ApplySwitch(ctx, keyword)) {
    return false;
  }
  return true;
}

}  // namespace

void ReadSetupFile(RunContext& ctx) {
  SetupConfig& cfg = ctx.cfg;
  platform::TextReader file;
  if (platform::OpenText(ctx.disk, cfg.setupFileName, file) != 0) {
    LogLine(ctx, "  Cannot open " + cfg.setupFileName + " as input; Tarnwick halts.");
    StopRun(1);
  }
  ScreenLine(ctx, "Reading Setup File " + cfg.setupFileName);
  unsigned lineNumber = 0;
  while (!platform::AtEnd(file)) {
    std::size_t pos = 1;
    std::string line = platform::ReadLine(file, 80);
    ++lineNumber;
    if (cfg.echoSetup)
      ScreenLine(ctx, platform::NumberText(lineNumber) + ": " + MaskedEcho(line));
    std::string keyword = ReadKeyword(line, pos);
    if (keyword.empty() || keyword[0] == '{') continue;  // blank or comment line
    bool numberFailed = false;
    if (!ApplyKeyword(ctx, keyword, line, pos, numberFailed) && keyword[0] != ';')
      LogLine(ctx, CommandErrorLine(ctx, "  **  Command error in ", lineNumber));
    if (numberFailed)
      LogLine(ctx, CommandErrorLine(ctx, "  **  Command error in ", lineNumber));
  }
  SetDefaultOriginText(cfg);
  ScreenLine(ctx, "Done Reading Setup File");
  ScreenLine(ctx, "");
  WriteActivityStamp(ctx);
}

}  // namespace tarnwick::config
