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

// A region locked from the guard's making until Release, or until the
// guard goes away on any other path out of its scope (a stop included).
// Without L it locks nothing.
class RegionLock {
 public:
  // A guard that holds nothing.
  RegionLock() = default;
  RegionLock(RunContext& ctx, platform::File& file, uint32_t offset, uint32_t length);
  // Record n of `size` bytes.
  static RegionLock Record(RunContext& ctx, platform::File& file, uint32_t n, uint32_t size) {
    return RegionLock(ctx, file, n * size, size);
  }
  RegionLock(RegionLock&& other) noexcept;
  RegionLock(const RegionLock&) = delete;
  RegionLock& operator=(const RegionLock&) = delete;
  // Releases what this guard holds (quietly), then takes the other's lock.
  RegionLock& operator=(RegionLock&& other) noexcept;
  // Releases a lock still held, dropping a refusal: the run is leaving the
  // scope on another error already, or the file is being closed.
  ~RegionLock();
  // Releases the lock; a refusal ends the run as UnlockRegion does.
  void Release();

 private:
  RunContext* ctx_ = nullptr;
  platform::File* file_ = nullptr;
  uint32_t offset_ = 0, length_ = 0;
  bool held_ = false;
};

}  // namespace tarnwick::locking
