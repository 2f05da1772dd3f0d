// FidoNet addresses as setup lines and messages write them:
// [zone:]net/node[.point]. The program routes by net and node within the
// zone of its own ORIGIN address; the parts are read here one by one, and
// each reader of an address decides what it accepts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::formats {

// The part before the "/": "net" or "zone:net".
struct NetPart {
  bool ok = false;               // the net, and the zone when written, are 16-bit numbers
  std::optional<uint16_t> zone;  // when written
  uint16_t net = 0;
};
NetPart ReadNetPart(std::string_view text);

// The part after the "/": "node" or "node.point".
struct NodePart {
  bool ok = false;     // the node, and the point when written, are 16-bit numbers
  uint16_t node = 0;
  uint16_t point = 0;  // 0 when not written
};
NodePart ReadNodePart(std::string_view text);

// True when an address read with `zone` and `point` names a node of this
// system's own zone (`originZone`, none when ORIGIN names no zone): not a
// point, and either no zone written or ORIGIN's zone. A zone cannot be
// told to be this system's when ORIGIN names none.
bool IsNodeOfOwnZone(std::optional<uint16_t> originZone, std::optional<uint16_t> zone,
                     uint16_t point);

// "net/node", or "zone:net/node" when a zone is given.
std::string AddressText(std::optional<uint16_t> zone, uint16_t net, uint16_t node);

}  // namespace tarnwick::formats
