// The BBS board list (quorblst.bbs), the start-up file (startup.bbs) and the
// list of boards that a pack run visits.
#pragma once

#include <cstdint>
#include <string_view>

#include "run/settings.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::config {

// Sets BbsDir from the directory, reads its quorblst.bbs into the board list
// and takes MESSAGE LINES from its startup.bbs. A file that cannot be opened
// stops the run. A second call adds the boards of another directory.
void LoadBoardList(RunContext& ctx, std::string_view directory);

// Appends the board to the pack list, or logs that it does not exist. Stops
// the run when no board list is loaded.
void AddPackBoard(RunContext& ctx, uint16_t boardNumber);

// The first board with the number, or nullptr.
BoardEntry* FindBoard(SetupConfig& cfg, uint16_t boardNumber);
const BoardEntry* FindBoard(const SetupConfig& cfg, uint16_t boardNumber);
// The first area with the tag (exact: letter case counts), or nullptr.
const AreaEntry* FindArea(const SetupConfig& cfg, std::string_view tag);
// The first area of the board (its tag is the one its echomail goes out
// under), or nullptr for a board that is no echo area.
const AreaEntry* AreaOfBoard(const SetupConfig& cfg, uint16_t boardNumber);

}  // namespace tarnwick::config
