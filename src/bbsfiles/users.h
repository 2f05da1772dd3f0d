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

// Stops a pack or unpack run whose setup file gives no packer password
// (USER_PW): the program never creates or matches a user without one.
void RequirePackerPassword(RunContext& ctx);

// Finds the packer user (name and password, exactly) in users.bbs, starting
// at the record users.ptr names and passing over record 0; takes the
// record users.ptr names when it holds the packer's name with another
// password, and gives it the password of the setup file; or else appends
// the user with a zero pointer in every board (in mode S, a pointer past
// every message). Stamps the record (LastOn, usage count) and returns its
// number, never 0. Stops the run without a packer password, when users.bbs
// cannot be opened, and when the number would not fit in 16 bits.
uint16_t FindPackerUser(RunContext& ctx);

// Mode S: sets the packer user's pointer in every board of the board list
// that opens to the board's message count, so that no message the boards
// hold now is ever packed; logs each board and its new pointer. False when
// a board did not open (its line was logged).
bool MovePackerPointersToEnd(RunContext& ctx);

// Searches users.ptr by halving, showing its probes on the screen; the user
// number, or 0 when the name is not found or the index cannot be used.
uint16_t FindUserIndex(RunContext& ctx, std::string_view name);

// True when users.bbs holds a record with exactly this name (cut to 37);
// false when the file does not exist. Any other failure to read it ends
// the run.
bool UserExists(RunContext& ctx, std::string_view name);

// "MM/DD/YY HH:MM:SS" of the clock.
std::string CurrentDateTime(RunContext& ctx);

}  // namespace tarnwick::bbs
