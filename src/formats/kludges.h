// The kludge lines of a FidoNet message text that name systems (INTL, FMPT,
// TOPT), and the full addresses they and the origin-address line write:
// zone:net/node.point, the zone and the point where they are known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::formats {

struct FullAddress {
  std::optional<uint16_t> zone;
  uint16_t net = 0, node = 0;
  uint16_t point = 0;
  friend bool operator==(const FullAddress&, const FullAddress&) = default;
};

// "[zone:]net/node[.point]"; nothing when it is not one.
std::optional<FullAddress> ReadFullAddress(std::string_view text);
// "zone:net/node.point", the zone and a point other than 0 where known.
std::string FullAddressText(const FullAddress& a);

// The words after a kludge's name ("\1INTL ") at the start of a line of the
// text, up to the line's end; nothing when no line has it.
std::optional<std::string_view> KludgeValue(std::string_view text, std::string_view name);

inline constexpr char kIntlKludge[] = "\1INTL ";
inline constexpr char kFmptKludge[] = "\1FMPT ";
inline constexpr char kToptKludge[] = "\1TOPT ";

// A netmail message's sender and addressee by its INTL, FMPT and TOPT lines,
// where it has them, else by the packed message's net/node.
struct NetmailEnds {
  FullAddress from, to;
};
NetmailEnds NetmailEndsOf(std::string_view text, uint16_t origNet, uint16_t origNode,
                          uint16_t destNet, uint16_t destNode);

}  // namespace tarnwick::formats
