// AREA lines: echo areas, the DUMP area and the systems each board is sent to.
#pragma once

#include <string_view>

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::config {

// Parses "AREA <board> <tag> [net/node | node]...": adds the area, puts a
// board with addresses into the pack list and links its systems.
void ParseAreaLine(RunContext& ctx, std::string_view line);

// Appends an area entry; a tag of exactly "DUMP" becomes the dump area.
void AddArea(RunContext& ctx, std::string_view boardText, std::string_view tag);

// Links net/node to the board, keeping the links sorted and unique; numbers
// that do not convert, or a board that is not listed, add nothing.
void AddNodeLink(RunContext& ctx, std::string_view boardText, std::string_view netText,
                 std::string_view nodeText);

}  // namespace tarnwick::config
