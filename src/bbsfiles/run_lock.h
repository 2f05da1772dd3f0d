// One run per BBS at a time: a pack or unpack run holds an exclusive lock
// on the lock file beside the user file, from before it first writes a BBS
// file until it ends. A second run waits a few seconds for it, then stops.
#pragma once

#include <string>

#include "platform/files.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::bbs {

// The lock file's name, in the users directory. The file holds nothing;
// it is made when it is missing and never removed (the lock is the host's
// record lock on it, which ends with the run however the run ends).
inline constexpr char kRunLockFileName[] = "tarnwick.lck";

// About this long a run waits for another that holds the lock.
inline constexpr int kRunLockWaitMilliseconds = 5000;

// The path of the lock file: UsersDir + kRunLockFileName.
std::string RunLockPath(const RunContext& ctx);

// Takes the run lock, waiting for a run that holds it: the lock is held
// while the returned file is open.
// Stops the run with exit code 1 ("  ERROR: another run of Tarnwick is
// working on this BBS (lock file ...); Tarnwick halts!") when it stays
// held, and when the lock file cannot be opened or made.
platform::File TakeRunLock(RunContext& ctx);

}  // namespace tarnwick::bbs
