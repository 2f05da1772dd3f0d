/*
 * Loads the boards and the message line limit into the setup, and answers lookups of boards and
 * areas by number or tag. LoadBoardList fills cfg.boardList, which AddPackBoard and the lookups
 * then use. The lookups share cfg.index, a cache of positions that is rebuilt on the next lookup
 * after a table has grown. Where a number or tag occurs twice, the first entry is found.
 */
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

// Boards are appended, never cleared, so a number that an earlier directory already listed keeps
// resolving to that earlier board.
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
    // Upper case lets the phrase match in any letter case; the echo above still shows the line as
    // written.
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
  if (const BoardEntry* board = FindBoard(cfg, boardNumber)) {
    // FindBoard points into boardList, so the subtraction gives its position. A position, unlike
    // the pointer, survives a later LoadBoardList that makes the vector reallocate. A board added
    // twice is listed twice.
    cfg.packList.push_back(static_cast<std::size_t>(board - cfg.boardList.data()));
    return;
  }
  LogLine(ctx, "Error: board number " + platform::NumberText(boardNumber) + " not found!");
}

namespace {

// The index of the board list, made again when the list is not the one it
// was made of (boards were added since).
const SetupIndex& BoardIndex(const SetupConfig& cfg) {
  // Written even through a const config, so a lookup is not a pure read.
  SetupIndex& x = cfg.index;
  // Notices growth or a moved table, not a number changed in place.
  if (x.boards != cfg.boardList.data() || x.boardCount != cfg.boardList.size()) {
    x.boardByNumber.clear();
    // try_emplace keeps the first position: numbers 5, 7, 5 map 5 to 0 and 7 to 1.
    for (std::size_t i = 0; i < cfg.boardList.size(); ++i)
      x.boardByNumber.try_emplace(cfg.boardList[i].number, i);
    x.boards = cfg.boardList.data();
    x.boardCount = cfg.boardList.size();
  }
  return x;
}

const SetupIndex& AreaIndex(const SetupConfig& cfg) {
  SetupIndex& x = cfg.index;
  if (x.areas != cfg.areaTable.data() || x.areaCount != cfg.areaTable.size()) {
    x.areaByTag.clear();
    x.areaByBoard.clear();
    // One pass fills both maps, so the shared areas and areaCount marks hold for both.
    for (std::size_t i = 0; i < cfg.areaTable.size(); ++i) {
      x.areaByTag.try_emplace(cfg.areaTable[i].tag, i);
      x.areaByBoard.try_emplace(cfg.areaTable[i].board, i);
    }
    x.areas = cfg.areaTable.data();
    x.areaCount = cfg.areaTable.size();
  }
  return x;
}

}  // namespace

BoardEntry* FindBoard(SetupConfig& cfg, uint16_t boardNumber) {
  return const_cast<BoardEntry*>(FindBoard(static_cast<const SetupConfig&>(cfg), boardNumber));
}

// The pointer is valid only until boardList grows.
const BoardEntry* FindBoard(const SetupConfig& cfg, uint16_t boardNumber) {
  const auto& map = BoardIndex(cfg).boardByNumber;
  const auto it = map.find(boardNumber);
  return it == map.end() ? nullptr : &cfg.boardList[it->second];
}

const AreaEntry* FindArea(const SetupConfig& cfg, std::string_view tag) {
  const auto& map = AreaIndex(cfg).areaByTag;
  const auto it = map.find(std::string(tag));
  return it == map.end() ? nullptr : &cfg.areaTable[it->second];
}

const AreaEntry* AreaOfBoard(const SetupConfig& cfg, uint16_t boardNumber) {
  const auto& map = AreaIndex(cfg).areaByBoard;
  const auto it = map.find(boardNumber);
  return it == map.end() ? nullptr : &cfg.areaTable[it->second];
}

}  // namespace tarnwick::config
