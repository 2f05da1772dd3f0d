// Record locks on shared BBS files, used only when the run has L.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::locking {

// Locks `length` bytes from `offset` of the open file, retrying a conflict
// for about a second; on failure writes the locking message to the screen
// and ends the run with exit code 1.
void LockRegion(RunContext& ctx, platform::File& file, uint32_t offset, uint32_t length);

// Unlocks exactly a region locked before; a refusal ends the run as above.
void UnlockRegion(RunContext& ctx, platform::File& file, uint32_t offset, uint32_t length);

// Locks the region of record n of `size` bytes when locking is on.
void LockRecord(RunContext& ctx, platform::File& file, uint32_t n, uint32_t size);
// Unlocks the region of record n of `size` bytes when locking is on.
void UnlockRecord(RunContext& ctx, platform::File& file, uint32_t n, uint32_t size);

}  // namespace tarnwick::locking
