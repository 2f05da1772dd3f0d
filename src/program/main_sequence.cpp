#include "program/main_sequence.h"

#include <new>

#include "run/log.h"
#include "bbsfiles/run_lock.h"
#include "bbsfiles/run_state.h"
#include "bbsfiles/users.h"
#include "check/checker.h"
#include "program/command_line.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "config/setup_reader.h"
#include "pack/pack_run.h"
#include "platform/text.h"
#include "run/settings.h"
#include "unpack/unpack_run.h"

namespace tarnwick::program {
namespace {

// Exit code of a failed memory allocation (the runtime's heap overflow).
constexpr int kHeapOverflow = 203;

void MemoryLine(RunContext& ctx) {
  ScreenLine(ctx, "mem: " + platform::NumberText(
                                     static_cast<int64_t>(ctx.services.FreeMemory())));
}

// --help (or -h) and --version: the usage text or the version, with Unix
// line ends, and nothing else: no memory lines, no closing line. Returns
// the exit code, or -1 when the arguments ask for neither.
int AnswerInfoRequest(RunContext& ctx, const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    std::string text;
    if (arg == "--help" || arg == "-h") {
      for (const std::string& line : UsageLines()) text += line + "\n";
    } else if (arg == "--version") {
      text = std::string(kProductBanner) + "\n";
    } else {
      continue;
    }
    return ctx.services.WriteOut(text);
  }
  return -1;
}

// The pack, unpack and pointer jobs of the command line, with the run lock
// taken into `runLock`; false when any of them left work undone (its lines
// say what), so that the run ends with exit code 1.
bool RunJobs(RunContext& ctx, platform::File& runLock) {
  platform::ScreenClear(ctx.console);
  config::ReadSetupFile(ctx);
  bbs::RequirePackerPassword(ctx);
  // The state is read before anything of the BBS is touched: a damaged one
  // stops the run there.
  runLock = bbs::TakeRunLock(ctx);
  bbs::StateFile state;
  state.Open(ctx);
  ctx.packerUserNumber = bbs::FindPackerUser(ctx);
  bool done = true;
  // What an earlier run left undone is undone or finished first.
  if (!unpack::UndoInterruptedImport(ctx, state)) done = false;
  if (!unpack::FinishInterruptedImport(ctx, state)) done = false;
  if (!pack::FinishInterruptedRun(ctx, state)) done = false;
  if (ctx.cfg.pointersToEndMode && !bbs::MovePackerPointersToEnd(ctx)) done = false;
  // A message that could not be sent or stored, or a packet that could not
  // be read, waits for the next run; the run says so, and fails.
  pack::PackOutcome packed;
  if (ctx.cfg.packMode) packed = pack::PackMessageBases(ctx, &state);
  if (packed.unsent || packed.damaged || packed.failed) done = false;
  if (ctx.cfg.unpackMode) {
    // The pack run left mail unsent (a board it could not read, a message
    // it could not write): the packets wait until it can, so that the sysop
    // mends one thing at a time.
    if (packed.unsent)
      ErrorLine(ctx, "  Unpacking NOT done: the pack run left mail unsent; the packets wait for "
                     "the next run.");
    else if (!unpack::UnpackMailPackets(ctx, &state))
      done = false;
  }
  state.Close();
  return done;
}

}  // namespace

void ExitRoutine(RunContext& ctx) {
  platform::ScreenLine(ctx.console, "Tarnwick Done.");
}

int RunProgram(RunContext& ctx, const std::vector<std::string>& args) {
  if (int answered = AnswerInfoRequest(ctx, args); answered >= 0) return answered;
  int code = 0;
  // Keeps other runs off this BBS while this one works on it.
  platform::File runLock;
  try {
    MemoryLine(ctx);
    platform::HideCursor(ctx.console);
    ReadCommandLine(ctx, args);
    ctx.logFileName = kLogFileName;
    SetDefaults(ctx);
    bool failed = false;
    if (ctx.cfg.packMode || ctx.cfg.unpackMode || ctx.cfg.pointersToEndMode) {
      failed = !RunJobs(ctx, runLock);
    } else if (ctx.cfg.checkMode) {
      // A report that shows a problem is no success for a script.
      failed = !check::CheckSetupFile(ctx);
    } else {
      ShowUsage(ctx);
    }
    platform::RestoreTerminal(ctx.console);
    MemoryLine(ctx);
    code = failed ? 1 : 0;
  } catch (const RunStopped& stop) {
    code = stop.exitCode;
    if (!stop.line.empty()) StopLine(ctx, stop.line);
  } catch (const std::bad_alloc&) {
    code = kHeapOverflow;
    StopLine(ctx, "  ERROR: out of memory; Tarnwick halts!");
  }
  // Lines held for the screen when the run stopped were logged before the
  // stop: a screen that refuses them would have ended the run first.
  if (int err = platform::ReleaseScreen(ctx.console)) {
    code = err;
    StopLine(ctx, FailureLine(err, "writing the screen (standard output)"));
  }
  // Every way to a failing exit code says why on standard error.
  if (code != 0 && ctx.console.errorLines == 0)
    StopLine(ctx, "  Tarnwick ends with exit code " + platform::NumberText(code) + ".");
  platform::Close(runLock);
  ExitRoutine(ctx);
  platform::RestoreTerminal(ctx.console);
  return code;
}

}  // namespace tarnwick::program
