// The board that an inbound message is filed in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::bbs {

// Echomail by its exact tag, netmail (empty tag) to the EMAIL board when the
// addressee is a BBS user, anything else to the DUMP area's board. Logs
// "    Area filename: <stem>" and returns the stem, empty when no board
// qualifies; `boardNumber` is set only when a board was found.
// With `users` the addressee is looked for in that table of the run.
struct UserNames;
std::string ResolveAreaFile(RunContext& ctx, std::string_view areaTag, std::string_view toName,
                            uint16_t& boardNumber, UserNames* users = nullptr);

}  // namespace tarnwick::bbs
