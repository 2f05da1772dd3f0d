// AREA lines: echo areas, the DUMP area and the systems each board is sent to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/settings.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::config {

// One address of an AREA line as written: the net part ("net" or
// "zone:net"; for a bare node, the net part of the address before it on the
// line, "-1" before any) and the node part ("node" or "node.point").
struct AreaAddress {
  std::string netText;
  std::string nodeText;
};

// The addresses of an AREA line, the words after its board and tag.
std::vector<AreaAddress> AreaAddresses(std::string_view line);

// What became of an address of an AREA line.
enum class LinkResult {
  kLinked,   // linked, or linked already
  kSkipped,  // not numbers, or a board that is not listed: nothing done, nothing said
  kRefused,  // a point, or a zone that is not ORIGIN's: the program cannot route to it
};

// Reads an address of an AREA line: `address` gets its net and node unless
// the result is kSkipped. A zone written must be ORIGIN's zone (ORIGIN must
// name one) and a point must be 0.
LinkResult ReadLinkAddress(const SetupConfig& cfg, const AreaAddress& text, NetAddress& address);

// Parses "AREA <board> <tag> [[zone:]net/node[.0] | node[.0]]...": adds the
// area, puts a board with addresses into the pack list and links its
// systems. False when an address was refused (the others are linked).
bool ParseAreaLine(RunContext& ctx, std::string_view line);

// Appends an area entry; a tag of exactly "DUMP" becomes the dump area.
void AddArea(RunContext& ctx, std::string_view boardText, std::string_view tag);

// Links net/node to the board, keeping the links sorted and unique; numbers
// that do not convert, or a board that is not listed, add nothing; an
// address that ReadLinkAddress refuses adds nothing either.
LinkResult AddNodeLink(RunContext& ctx, std::string_view boardText, std::string_view netText,
                       std::string_view nodeText);

}  // namespace tarnwick::config
