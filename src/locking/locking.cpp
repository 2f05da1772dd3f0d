#include "locking/locking.h"

#include <utility>

#include "platform/dos_errors.h"
#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"

namespace tarnwick::locking {
namespace {

// A conflicting lock is retried this often, with this pause between tries
// (about one second in all).
constexpr int kRetries = 100;
constexpr int kPauseMilliseconds = 10;

// "\r\nLocking Error..Alert sysop!" and a line end, straight to the screen.
// The line breaks are written as line ends, so that a terminal breaks the
// line instead of showing them as glyphs.
[[noreturn]] void LockingError(RunContext& ctx) {
  ScreenEndLine(ctx);
  ScreenErrorLine(ctx, "Locking Error..Alert sysop!");
  StopRun(1);
}

}  // namespace

void LockRegion(RunContext& ctx, platform::File& file, uint32_t offset, uint32_t length) {
  if (!platform::IsOpen(file)) LockingError(ctx);
  for (int attempt = 0;; ++attempt) {
    const int err = platform::LockRange(file, offset, length);
    if (err == platform::kOk) return;
    if (err != platform::kLockViolation || attempt >= kRetries) LockingError(ctx);
    ctx.services.Pause(kPauseMilliseconds);
  }
}

void UnlockRegion(RunContext& ctx, platform::File& file, uint32_t offset, uint32_t length) {
  if (!platform::IsOpen(file) || platform::UnlockRange(file, offset, length) != platform::kOk)
    LockingError(ctx);
}

RegionLock::RegionLock(RunContext& ctx, platform::File& file, uint32_t offset, uint32_t length)
    : ctx_(&ctx), file_(&file), offset_(offset), length_(length) {
  if (!ctx.cfg.fileLocking) return;
  LockRegion(ctx, file, offset, length);
  held_ = true;
}

RegionLock::RegionLock(RegionLock&& other) noexcept
    : ctx_(other.ctx_),
      file_(other.file_),
      offset_(other.offset_),
      length_(other.length_),
      held_(std::exchange(other.held_, false)) {}

RegionLock& RegionLock::operator=(RegionLock&& other) noexcept {
  if (this != &other) {
    if (held_ && platform::IsOpen(*file_)) platform::UnlockRange(*file_, offset_, length_);
    ctx_ = other.ctx_;
    file_ = other.file_;
    offset_ = other.offset_;
    length_ = other.length_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

RegionLock::~RegionLock() {
  if (held_ && platform::IsOpen(*file_)) platform::UnlockRange(*file_, offset_, length_);
}

void RegionLock::Release() {
  if (!held_) return;
  held_ = false;
  UnlockRegion(*ctx_, *file_, offset_, length_);
}

}  // namespace tarnwick::locking
