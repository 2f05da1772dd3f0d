#include "program/main_sequence.h"

#include <new>

#include "run/log.h"
#include "bbsfiles/run_state.h"
#include "bbsfiles/users.h"
#include "check/checker.h"
#include "program/command_line.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "config/setup_reader.h"
#include "pack/pack_run.h"
#include "platform/text.h"
#include "unpack/unpack_run.h"

namespace tarnwick::program {
namespace {

// Exit code of a failed memory allocation (the runtime's heap overflow).
constexpr int kHeapOverflow = 203;

void MemoryLine(RunContext& ctx) {
  ScreenLine(ctx, "mem: " + platform::NumberText(
                                     static_cast<int64_t>(ctx.services.FreeMemory())));
}

}  // namespace

void ExitRoutine(RunContext& ctx) {
  ctx.disk.fs->ForgetDirectories();
  platform::Close(ctx.runLock);
  platform::ScreenLine(ctx.console, "Tarnwick Done.");
}

int RunProgram(RunContext& ctx, const std::vector<std::string>& args) {
  int code = 0;
  try {
    MemoryLine(ctx);
    platform::HideCursor(ctx.console);
    ReadCommandLine(ctx, args);
    ctx.logFileName = kLogFileName;
    SetDefaults(ctx);
    if (ctx.cfg.packMode || ctx.cfg.unpackMode) {
      platform::ScreenClear(ctx.console);
      config::ReadSetupFile(ctx);
      bbs::RequirePackerPassword(ctx);
      ctx.packerUserNumber = bbs::FindPackerUser(ctx);
      // What an earlier run left undone is finished first.
      bbs::StateFile state;
      state.Open(ctx);
      unpack::FinishInterruptedImport(ctx, state);
      pack::FinishInterruptedRun(ctx, state);
      if (ctx.cfg.packMode) pack::PackMessageBases(ctx, &state);
      if (ctx.cfg.unpackMode) {
        // Unpacking moves the packer's pointer past every message on the
        // boards it fills: a message the pack run could not send would be
        // passed over for good.
        if (ctx.packFailed)
          LogLine(ctx, "  Unpacking NOT done: a message could not be packed, and the unpack "
                       "run would pass it over.");
        else
          unpack::UnpackMailPackets(ctx, &state);
      }
    } else if (ctx.cfg.checkMode) {
      check::CheckSetupFile(ctx);
    } else {
      ShowUsage(ctx);
    }
    platform::RestoreTerminal(ctx.console);
    MemoryLine(ctx);
    // A message that could not be sent or stored, or a packet that could
    // not be read, waits for the next run; the run says so.
    code = ctx.packFailed || ctx.unpackFailed || ctx.damagedMessage ? 1 : 0;
  } catch (const RunStopped& stop) {
    code = stop.exitCode;
  } catch (const std::bad_alloc&) {
    code = kHeapOverflow;
  }
  // Lines held for the screen when the run stopped were logged before the
  // stop: a screen that refuses them would have ended the run first.
  if (int err = platform::ReleaseScreen(ctx.console)) code = err;
  ExitRoutine(ctx);
  platform::RestoreTerminal(ctx.console);
  return code;
}

}  // namespace tarnwick::program
