#include "locking/locking.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>

#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"

namespace tarnwick::locking {
namespace {

// A conflicting lock is retried this often, with this pause between tries
// (about one second in all).
constexpr int kRetries = 100;
constexpr long kPauseNanoseconds = 10'000'000;

// Sets or clears a lock on the open file description, so the lock survives
// the closing of other descriptors of the same file. Falls back to classic
// process locks where open-file-description locks are missing.
bool SetLock(int fd, short type, uint32_t offset, uint32_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
#ifdef F_OFD_SETLK
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
  if (errno != EINVAL) return false;
#endif
  return ::fcntl(fd, F_SETLK, &fl) == 0;
}

// "\r\nLocking Error..Alert sysop!" and a line end, straight to the screen.
// The line breaks are written as line ends, so that a terminal breaks the
// line instead of showing them as glyphs.
[[noreturn]] void LockingError(RunContext& ctx) {
  ScreenEndLine(ctx);
  ScreenLine(ctx, "Locking Error..Alert sysop!");
  StopRun(1);
}

}  // namespace

void LockRegion(RunContext& ctx, platform::File& file, uint32_t offset, uint32_t length) {
  if (!platform::IsOpen(file)) LockingError(ctx);
  for (int attempt = 0;; ++attempt) {
    if (SetLock(file.fd, F_WRLCK, offset, length)) return;
    bool conflict = errno == EACCES || errno == EAGAIN;
    if (!conflict || attempt >= kRetries) LockingError(ctx);
    timespec pause{0, kPauseNanoseconds};
    ::nanosleep(&pause, nullptr);
  }
}

void UnlockRegion(RunContext& ctx, platform::File& file, uint32_t offset, uint32_t length) {
  if (!platform::IsOpen(file) || !SetLock(file.fd, F_UNLCK, offset, length)) LockingError(ctx);
}

void LockRecord(RunContext& ctx, platform::File& file, uint32_t n, uint32_t size) {
  if (ctx.cfg.fileLocking) LockRegion(ctx, file, n * size, size);
}

void UnlockRecord(RunContext& ctx, platform::File& file, uint32_t n, uint32_t size) {
  if (ctx.cfg.fileLocking) UnlockRegion(ctx, file, n * size, size);
}

}  // namespace tarnwick::locking
