#include "config/board_list.h"

#include "config/board_list_file.h"
#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tarnwick::config {
namespace {

void OpenOrHalt(RunContext& ctx, const std::string& path, platform::TextReader& reader) {
  if (platform::OpenText(ctx.disk, path, reader) != 0) {
    Halt(ctx, "  ERROR: Cannot open " + path + " as input; Tarnwick halts!");
  }
}

}  // namespace

void LoadBoardList(RunContext& ctx, std::string_view directory) {
  SetupConfig& cfg = ctx.cfg;
  cfg.bbsDir = platform::Cap(platform::AppendSeparator(platform::Cap(directory, 80)), 80);
  const bool echo = cfg.echoSetup;

  platform::TextReader list;
  OpenOrHalt(ctx, cfg.bbsDir + "quorblst.bbs", list);
  if (echo) ScreenLine(ctx, "Parsing QUORBLST.BBS:");
  for (BoardListLine& line : ReadBoardListLines(list, BoardListRule::kRun)) {
    if (echo) ScreenLine(ctx, "  Reading " + line.text);
    BoardEntry entry;
    entry.number = line.number;
    entry.areaFileName = std::move(line.stem);
    cfg.boardList.push_back(std::move(entry));
  }

  platform::TextReader startup;
  OpenOrHalt(ctx, cfg.bbsDir + "startup.bbs", startup);
  if (echo) ScreenLine(ctx, "Parsing STARTUP.BBS:");
  while (!platform::AtEnd(startup)) {
    std::string line = platform::ReadLine(startup, 80);
    if (echo) ScreenLine(ctx, "  Reading " + line);
    line = platform::UpperCase(line);
    if (line.find("MESSAGE LINES") == std::string::npos) continue;
    platform::Number16 n = platform::TextToNumber16(platform::Trim(line.substr(13)));
    if (n.ok) cfg.maxMessageLines = n.value;
  }
  if (echo) ScreenLine(ctx, "  Continuing with Setup file...");
}

void AddPackBoard(RunContext& ctx, uint16_t boardNumber) {
  SetupConfig& cfg = ctx.cfg;
  if (cfg.boardList.empty()) {
    Halt(ctx, "ERROR: No Board List Present; Tarnwick halts!");
  }
  for (std::size_t i = 0; i < cfg.boardList.size(); ++i) {
    if (cfg.boardList[i].number == boardNumber) {
      cfg.packList.push_back(i);
      return;
    }
  }
  LogLine(ctx, "Error: board number " + platform::NumberText(boardNumber) + " not found!");
}

BoardEntry* FindBoard(SetupConfig& cfg, uint16_t boardNumber) {
  for (auto& b : cfg.boardList)
    if (b.number == boardNumber) return &b;
  return nullptr;
}

const BoardEntry* FindBoard(const SetupConfig& cfg, uint16_t boardNumber) {
  for (const auto& b : cfg.boardList)
    if (b.number == boardNumber) return &b;
  return nullptr;
}

}  // namespace tarnwick::config
