#include "bbsfiles/users.h"

#include "config/run_context.h"

namespace tarnwick::bbs {

uint16_t FindPackerUser(RunContext&) { return 0; }
uint16_t FindUserIndex(RunContext&, std::string_view) { return 0; }
bool UserExists(RunContext&, std::string_view) { return false; }
std::string CurrentDateTime(RunContext&) { return "00/00/00 00:00:00"; }

}  // namespace tarnwick::bbs
