#include "formats/kludges.h"

#include "formats/net_address.h"
#include "platform/text.h"

namespace tarnwick::formats {

std::optional<FullAddress> ReadFullAddress(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const NetPart net = ReadNetPart(text.substr(0, slash));
  const NodePart node = ReadNodePart(text.substr(slash + 1));
  if (!net.ok || !node.ok) return std::nullopt;
  return FullAddress{net.zone, net.net, node.node, node.point};
}

std::string FullAddressText(const FullAddress& a) {
  std::string text = AddressText(a.zone, a.net, a.node);
  if (a.point != 0) text += "." + platform::NumberText(a.point);
  return text;
}

std::optional<std::string_view> KludgeValue(std::string_view text, std::string_view name) {
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    if (at != 0 && text[at - 1] != '\r' && text[at - 1] != '\n') continue;
    std::string_view rest = text.substr(at + name.size());
    return rest.substr(0, rest.find_first_of(std::string_view("\r\n\0", 3)));
  }
  return std::nullopt;
}

namespace {

uint16_t PointOf(std::string_view text, std::string_view kludge) {
  const std::optional<std::string_view> value = KludgeValue(text, kludge);
  if (!value) return 0;
  const platform::Number16 n = platform::TextToNumber16(platform::Trim(*value));
  return n.ok ? n.value : 0;
}

}  // namespace

NetmailEnds NetmailEndsOf(std::string_view text, uint16_t origNet, uint16_t origNode,
                          uint16_t destNet, uint16_t destNode) {
  NetmailEnds ends{{std::nullopt, origNet, origNode, 0}, {std::nullopt, destNet, destNode, 0}};
  if (const std::optional<std::string_view> intl = KludgeValue(text, kIntlKludge)) {
    // "INTL <destination> <origin>", both zone:net/node.
    const std::string_view words = *intl;
    const std::size_t blank = words.find(' ');
    if (blank != std::string_view::npos) {
      const std::optional<FullAddress> to = ReadFullAddress(words.substr(0, blank));
      std::string_view rest = words.substr(blank + 1);
      rest = rest.substr(0, rest.find(' '));
      const std::optional<FullAddress> from = ReadFullAddress(rest);
      if (to && from) {
        ends.to = *to;
        ends.from = *from;
      }
    }
  }
  ends.from.point = PointOf(text, kFmptKludge);
  ends.to.point = PointOf(text, kToptKludge);
  return ends;
}

}  // namespace tarnwick::formats
