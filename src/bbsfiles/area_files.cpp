#include "bbsfiles/area_files.h"

#include <optional>

#include "run/log.h"
#include "bbsfiles/users.h"
#include "config/board_list.h"
#include "run/run_context.h"

namespace tarnwick::bbs {
namespace {

// The board number of the catch-all DUMP area, if there is one.
std::optional<uint16_t> DumpBoard(const SetupConfig& cfg) {
  if (!cfg.dumpArea || *cfg.dumpArea >= cfg.areaTable.size()) return std::nullopt;
  return cfg.areaTable[*cfg.dumpArea].board;
}

// The board number a message belongs to, before the board list is asked.
std::optional<uint16_t> ChooseBoard(RunContext& ctx, std::string_view areaTag,
                                    std::string_view toName, UserNames* users) {
  const SetupConfig& cfg = ctx.cfg;
  if (areaTag.empty()) {
    if (cfg.emailBoard != 0 && (users ? UserExists(ctx, toName, *users) : UserExists(ctx, toName)))
      return cfg.emailBoard;
    return DumpBoard(cfg);
  }
  if (const AreaEntry* area = config::FindArea(cfg, areaTag)) return area->board;  // exact case
  return DumpBoard(cfg);
}

}  // namespace

std::string ResolveAreaFile(RunContext& ctx, std::string_view areaTag, std::string_view toName,
                            uint16_t& boardNumber, UserNames* users) {
  std::string stem;
  if (std::optional<uint16_t> number = ChooseBoard(ctx, areaTag, toName, users)) {
    if (const BoardEntry* board = config::FindBoard(ctx.cfg, *number)) {
      stem = board->areaFileName;
      boardNumber = board->number;
    }
  }
  if (ctx.cfg.logToFile || ctx.cfg.logToScreen) LogLine(ctx, "    Area filename: " + stem);
  return stem;
}

}  // namespace tarnwick::bbs
