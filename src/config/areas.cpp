#include "config/areas.h"

#include <algorithm>

#include "run/log.h"
#include "config/board_list.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "config/words.h"
#include "platform/text.h"

namespace tarnwick::config {

void ParseAreaLine(RunContext& ctx, std::string_view line) {
  // A line that ends in blanks would make its last address unreadable.
  std::string l = platform::Trim(line);
  std::string rest = ExtractWords(2, WordCount(l), l);
  std::string boardText = ExtractWords(1, 1, rest);
  std::string tag = ExtractWords(2, 1, rest);
  AddArea(ctx, boardText, tag);
  rest = ExtractWords(3, WordCount(rest), rest);
  std::string netText = "-1";
  if (rest.empty()) return;
  AddPackBoard(ctx, platform::TextToNumber16(boardText).value);
  while (!rest.empty()) {
    std::string word = ExtractWords(1, 1, rest);
    std::size_t slash = platform::Pos("/", word);
    if (slash != 0) {
      netText = LeftPart(slash - 1, word);
      std::size_t inRest = platform::Pos("/", rest);
      rest = RightPart(rest.size() - inRest, rest);
    }
    std::string nodeText = ExtractWords(1, 1, rest);
    AddNodeLink(ctx, boardText, netText, nodeText);
    rest = ExtractWords(2, WordCount(rest), rest);
  }
}

void AddArea(RunContext& ctx, std::string_view boardText, std::string_view tag) {
  SetupConfig& cfg = ctx.cfg;
  AreaEntry entry;
  entry.tag = platform::Cap(tag, 80);
  entry.board = platform::TextToNumber16(boardText).value;
  cfg.areaTable.push_back(std::move(entry));
  if (cfg.areaTable.back().tag == "DUMP") cfg.dumpArea = cfg.areaTable.size() - 1;
}

void AddNodeLink(RunContext& ctx, std::string_view boardText, std::string_view netText,
                 std::string_view nodeText) {
  SetupConfig& cfg = ctx.cfg;
  platform::Number16 board = platform::TextToNumber16(boardText);
  platform::Number16 node = platform::TextToNumber16(nodeText);
  // The net of a bare node before any net/node on the line is -1, kept as
  // 65535; every other value must fit 16 bits.
  platform::Number16 net = netText == "-1" ? platform::Number16{65535, true}
                                           : platform::TextToNumber16(netText);
  if (!board.ok || !net.ok || !node.ok) return;
  if (cfg.boardList.empty()) {
    LogLine(ctx, "ERROR: No BOARDS list present!  Tarnwick halts!");
    StopRun(1);
  }
  BoardEntry* entry = FindBoard(cfg, board.value);
  if (!entry) return;
  NodeLink link{net.value, node.value};
  auto it = std::lower_bound(entry->links.begin(), entry->links.end(), link);
  if (it != entry->links.end() && *it == link) return;
  entry->links.insert(it, link);
}

}  // namespace tarnwick::config
