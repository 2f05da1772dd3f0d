#include "unpack/trust.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "config/board_list.h"
#include "config/setup_reader.h"
#include "formats/kludges.h"
#include "formats/net_address.h"
#include "platform/text.h"
#include "unpack/import.h"

namespace tarnwick::unpack {
namespace {

using platform::NumberText;

std::optional<uint16_t> ZoneOf(uint16_t zone) {
  return zone == 0 ? std::nullopt : std::optional<uint16_t>(zone);
}

std::string OurAddress(const SetupConfig& cfg) {
  return formats::AddressText(cfg.originZone, cfg.originNet, cfg.originNode);
}

bool Linked(const BoardEntry& board, uint16_t net, uint16_t node) {
  return std::binary_search(board.links.begin(), board.links.end(), NetAddress{net, node});
}

// A system this one knows: it has a packet password, or a link to a board.
bool KnownSystem(const SetupConfig& cfg, const formats::PacketHeader& h) {
  if (config::FindPacketPassword(cfg, ZoneOf(h.origZone), h.origNet, h.origNode)) return true;
  return std::any_of(cfg.boardList.begin(), cfg.boardList.end(),
                     [&](const BoardEntry& b) { return Linked(b, h.origNet, h.origNode); });
}

}  // namespace

const char* RefusedExtension(PacketTrust trust) {
  return trust == PacketTrust::kNotAPacket ? ".bad" : ".sec";
}

PacketCheck CheckPacket(const SetupConfig& cfg, const formats::PacketHeader& h,
                        const uint8_t* first, std::size_t got) {
  // Type 2, 2+ and 2.2 headers all say 2; random bytes almost never do, nor
  // begin with a message of type 2 (or the end mark of an empty packet).
  if (h.packetType != 2)
    return {PacketTrust::kNotAPacket,
            "its header says type " + NumberText(h.packetType) + ", not a type-2 packet"};
  if (got >= 2 && !((first[0] == 2 || first[0] == 0) && first[1] == 0))
    return {PacketTrust::kNotAPacket, "no message of type 2 begins where its first must"};
  const std::optional<uint16_t> destZone = ZoneOf(h.destZone);
  if (h.destNet != cfg.originNet || h.destNode != cfg.originNode ||
      (destZone && cfg.originZone && *destZone != *cfg.originZone))
    return {PacketTrust::kRefused, "it is addressed to " +
                                       formats::AddressText(destZone, h.destNet, h.destNode) +
                                       ", not to this system (" + OurAddress(cfg) + ")"};
  const std::string from = formats::AddressText(ZoneOf(h.origZone), h.origNet, h.origNode);
  if (const PacketPassword* p =
          config::FindPacketPassword(cfg, ZoneOf(h.origZone), h.origNet, h.origNode)) {
    const auto* bytes = reinterpret_cast<const char*>(h.password.data());
    const std::string_view carried(bytes, std::find(bytes, bytes + h.password.size(), '\0') - bytes);
    // Letter case does not count, as the peers compare passwords.
    if (carried.empty())
      return {PacketTrust::kRefused, "it carries no password, and one is set for " + from};
    if (platform::UpperCase(carried) != platform::UpperCase(p->password))
      return {PacketTrust::kRefused, "its password is not the one set for " + from};
  }
  return {};
}

std::string MessageRefusal(const SetupConfig& cfg, const formats::PacketHeader& packet,
                           const formats::PackedMessage& message, std::string& area) {
  const std::string_view text = message.text;
  const std::string from = NumberText(packet.origNet) + "/" + NumberText(packet.origNode);
  ImportState s;
  BeginText(s, text);
  area.clear();
  if (ReadAreaLine(s)) {
    area = s.areaTag;
    if (const AreaEntry* entry = config::FindArea(cfg, s.areaTag)) {  // exact, as the import files it
      const BoardEntry* board = config::FindBoard(cfg, entry->board);
      if (board && !Linked(*board, packet.origNet, packet.origNode))
        return from + " is not linked to area " + s.areaTag;
      return {};
    }
    // An area this system does not carry goes to DUMP from its links only.
    if (!KnownSystem(cfg, packet)) return from + " is no link of this system";
    return {};
  }
  // Netmail: for this system, by its INTL line or else by its packed
  // destination, and for no point of it (TOPT).
  const formats::FullAddress to =
      formats::NetmailEndsOf(text, message.header.origNet, message.header.origNode,
                             message.header.destNet, message.header.destNode)
          .to;
  if (to.net != cfg.originNet || to.node != cfg.originNode ||
      (to.zone && cfg.originZone && *to.zone != *cfg.originZone))
    return "netmail for " + formats::AddressText(to.zone, to.net, to.node) + ", another system";
  if (to.point != 0) return "netmail for point " + NumberText(to.point) + " of this system";
  return {};
}

}  // namespace tarnwick::unpack
