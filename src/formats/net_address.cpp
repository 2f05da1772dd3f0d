/*
 * Splits the two halves of a FidoNet address into 16-bit numbers and joins such numbers back into
 * text. Each reader gives up at the first number that does not parse and returns a default part
 * with ok false, so values already read are not passed on.
 */
#include "formats/net_address.h"

#include "platform/text.h"

namespace tarnwick::formats {

NetPart ReadNetPart(std::string_view text) {
  NetPart part;
  const std::size_t colon = text.find(':');
  std::string_view netText = text;
  if (colon != std::string_view::npos) {
    platform::Number16 zone = platform::TextToNumber16(text.substr(0, colon));
    if (!zone.ok) return {};
    part.zone = zone.value;
    netText = text.substr(colon + 1);
  }
  platform::Number16 net = platform::TextToNumber16(netText);
  if (!net.ok) return {};
  part.net = net.value;
  part.ok = true;
  return part;
}

NodePart ReadNodePart(std::string_view text) {
  NodePart part;
  const std::size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    platform::Number16 point = platform::TextToNumber16(text.substr(dot + 1));
    if (!point.ok) return {};
    part.point = point.value;
  }
  // Without a dot, `dot` is npos and substr(0, npos) is the whole text, so "12" and "12.3" both
  // give node 12 here.
  platform::Number16 node = platform::TextToNumber16(text.substr(0, dot));
  if (!node.ok) return {};
  part.node = node.value;
  part.ok = true;
  return part;
}

bool IsNodeOfOwnZone(std::optional<uint16_t> originZone, std::optional<uint16_t> zone,
                     uint16_t point) {
  // An empty optional differs from any written number, so zone 2 is refused when originZone is
  // empty, while an address with no zone passes whatever originZone holds.
  return point == 0 && (!zone || zone == originZone);
}

std::string AddressText(std::optional<uint16_t> zone, uint16_t net, uint16_t node) {
  std::string text = zone ? platform::NumberText(*zone) + ":" : std::string();
  return text + platform::NumberText(net) + "/" + platform::NumberText(node);
}

}  // namespace tarnwick::formats
