/*
 * Turns an AREA line into an area entry, a place in the pack list and links on the board.
 * ParseAreaLine calls AddArea, then AddPackBoard, then AddNodeLink for each address that
 * AreaAddresses splits off. ReadLinkAddress alone judges an address, and the setup check calls it
 * too, so both refuse by one rule. The board list must be loaded before a line with addresses is
 * parsed, or the run halts.
 */
#include "config/areas.h"

#include <algorithm>

#include "run/log.h"
#include "config/board_list.h"
#include "formats/net_address.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "config/words.h"
#include "platform/text.h"

namespace tarnwick::config {

std::vector<AreaAddress> AreaAddresses(std::string_view line) {
  // A line that ends in blanks would make its last address unreadable.
  std::string l = platform::Trim(line);
  std::string rest = ExtractWords(2, WordCount(l), l);
  rest = ExtractWords(3, WordCount(rest), rest);
  std::vector<AreaAddress> addresses;
  // Kept outside the loop so that a bare node takes the net before it: "AREA 5 TAG 1:10/20 30
  // 11/40" gives 1:10 with 20, 1:10 with 30, and 11 with 40.
  std::string netText = "-1";
  while (!rest.empty()) {
    std::string word = ExtractWords(1, 1, rest);
    std::size_t slash = platform::Pos("/", word);
    if (slash != 0) {
      netText = LeftPart(slash - 1, word);
      std::size_t inRest = platform::Pos("/", rest);
      rest = RightPart(rest.size() - inRest, rest);
    }
    addresses.push_back({netText, ExtractWords(1, 1, rest)});
    rest = ExtractWords(2, WordCount(rest), rest);
  }
  return addresses;
}

// Compares with cfg.originZone as it stands at the call, so ORIGIN has to be read before an
// address that names a zone.
LinkResult ReadLinkAddress(const SetupConfig& cfg, const AreaAddress& text, NetAddress& address) {
  // The net of a bare node before any net/node on the line is -1, kept as
  // 65535; every other value must fit 16 bits.
  formats::NetPart net = text.netText == "-1" ? formats::NetPart{true, std::nullopt, 65535}
                                              : formats::ReadNetPart(text.netText);
  formats::NodePart node = formats::ReadNodePart(text.nodeText);
  // Tested before zone and point: unreadable text counts as skipped, which does not make the whole
  // line fail.
  if (!net.ok || !node.ok) return LinkResult::kSkipped;
  // Packets are named and routed by net and node alone: a system of another
  // zone, or a point, would get mail meant for another system.
  if (!formats::IsNodeOfOwnZone(cfg.originZone, net.zone, node.point)) return LinkResult::kRefused;
  address = {net.net, node.node};
  return LinkResult::kLinked;
}

bool ParseAreaLine(RunContext& ctx, std::string_view line) {
  std::string l = platform::Trim(line);
  std::string rest = ExtractWords(2, WordCount(l), l);
  std::string boardText = ExtractWords(1, 1, rest);
  std::string tag = ExtractWords(2, 1, rest);
  AddArea(ctx, boardText, tag);
  std::vector<AreaAddress> addresses = AreaAddresses(l);
  // Without addresses the area entry stays, but this line does not put the board into the pack
  // list.
  if (addresses.empty()) return true;
  AddPackBoard(ctx, platform::TextToNumber16(boardText).value);
  bool allTaken = true;
  for (const AreaAddress& a : addresses)
    if (AddNodeLink(ctx, boardText, a.netText, a.nodeText) == LinkResult::kRefused)
      allTaken = false;
  return allTaken;
}

void AddArea(RunContext& ctx, std::string_view boardText, std::string_view tag) {
  SetupConfig& cfg = ctx.cfg;
  AreaEntry entry;
  entry.tag = platform::Cap(tag, 80);
  entry.board = platform::TextToNumber16(boardText).value;
  cfg.areaTable.push_back(std::move(entry));
  // An index stays right when areaTable grows. With several DUMP entries the last one counts here,
  // while FindArea returns the first.
  if (cfg.areaTable.back().tag == "DUMP") cfg.dumpArea = cfg.areaTable.size() - 1;
}

LinkResult AddNodeLink(RunContext& ctx, std::string_view boardText, std::string_view netText,
                       std::string_view nodeText) {
  SetupConfig& cfg = ctx.cfg;
  NodeLink link;
  LinkResult result = ReadLinkAddress(cfg, {std::string(netText), std::string(nodeText)}, link);
  if (result != LinkResult::kLinked) return result;
  platform::Number16 board = platform::TextToNumber16(boardText);
  if (!board.ok) return LinkResult::kSkipped;
  if (cfg.boardList.empty()) {
    Halt(ctx, "ERROR: No BOARDS list present!  Tarnwick halts!");
  }
  BoardEntry* entry = FindBoard(cfg, board.value);
  if (!entry) return LinkResult::kSkipped;
  // The binary search relies on links being sorted, so insert only at the place it finds. A
  // duplicate is not inserted but still reports kLinked.
  auto it = std::lower_bound(entry->links.begin(), entry->links.end(), link);
  if (it == entry->links.end() || *it != link) entry->links.insert(it, link);
  return LinkResult::kLinked;
}

}  // namespace tarnwick::config
