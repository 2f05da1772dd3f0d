#include "bbsfiles/run_lock.h"

#include "platform/dos_errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"

namespace tarnwick::bbs {
namespace {

constexpr int kPauseMilliseconds = 100;

}  // namespace

std::string RunLockPath(const RunContext& ctx) { return ctx.cfg.usersDir + kRunLockFileName; }

platform::File TakeRunLock(RunContext& ctx) {
  const std::string path = RunLockPath(ctx);
  platform::File lock;
  if (int err = platform::OpenOrCreate(ctx.disk, path, lock)) {
    Halt(ctx, "  ERROR: cannot open the lock file " + path + " (error " +
                  platform::NumberText(err) + "); Tarnwick halts!");
  }
  // The whole file, and whatever it may ever hold, is the lock.
  for (int waited = 0;; waited += kPauseMilliseconds) {
    const int err = platform::LockRange(lock, 0, 0);
    if (err == platform::kOk) return lock;
    if (err != platform::kLockViolation || waited >= kRunLockWaitMilliseconds) {
      platform::Close(lock);
      Halt(ctx, err == platform::kLockViolation
                    ? "  ERROR: another run of Tarnwick is working on this BBS (lock file " +
                          path + "); Tarnwick halts!"
                    : "  ERROR: cannot lock the lock file " + path + " (error " +
                          platform::NumberText(err) + "); Tarnwick halts!");
    }
    ctx.services.Pause(kPauseMilliseconds);
  }
}

}  // namespace tarnwick::bbs
