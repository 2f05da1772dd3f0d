// The BBS user file (users.bbs), its name index (users.ptr) and the
// program's own packer user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::bbs {

// Finds the packer user (name and password) or creates it with a zero
// pointer in every board, stamps the record and returns its number.
uint16_t FindPackerUser(RunContext& ctx);

// Searches users.ptr by halving; the user number, or 0.
uint16_t FindUserIndex(RunContext& ctx, std::string_view name);

// True when users.bbs holds a record with exactly this name.
bool UserExists(RunContext& ctx, std::string_view name);

// "MM/DD/YY HH:MM:SS" of the clock.
std::string CurrentDateTime(RunContext& ctx);

}  // namespace tarnwick::bbs
