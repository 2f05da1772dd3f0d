#include "run/log.h"

#include <algorithm>
#include <string>

#include "run/run_context.h"
#include "run/stop.h"
#include "platform/text.h"

namespace tarnwick {
namespace {

constexpr char kScreen[] = "writing the screen (standard output)";

void ToStandardError(RunContext& ctx, std::string_view text) {
  std::string line = platform::VisibleText(text.substr(0, 255));
  line.push_back('\n');
  ctx.services.WriteErr(line);
  ++ctx.console.errorLines;
}

}  // namespace

void LogLine(RunContext& ctx, std::string_view line) {
  // Names, subjects, tags and file names come from the network: a control
  // byte among them is shown escaped ("^[" for ESC), so that it can neither
  // drive a terminal nor end a line of the log and forge the next.
  line = line.substr(0, 255);
  const bool plain = std::none_of(line.begin(), line.end(), [](char c) {
    return static_cast<unsigned char>(c) < 32 || c == 127;
  });
  std::string escaped;
  if (!plain) escaped = platform::VisibleText(line);
  const std::string_view text = plain ? line : std::string_view(escaped).substr(0, 255);
  if (ctx.cfg.logToScreen) CheckIo(platform::ScreenLine(ctx.console, text), kScreen);
  if (!ctx.cfg.logToFile) return;
  // The log file gets the line only after the screen did.
  if (ctx.console.holding) CheckIo(platform::FlushHeldScreen(ctx.console), kScreen);
  bool createFailed = false;
  int err = platform::AppendLine(ctx.disk, ctx.logFileName, text, createFailed);
  if (createFailed) return;  // a log that cannot be created loses the line
  CheckIo(err, "writing the log file " + ctx.logFileName);
}

void ErrorLine(RunContext& ctx, std::string_view text) {
  ToStandardError(ctx, text);
  LogLine(ctx, text);
}

void Halt(RunContext& ctx, std::string_view text, int exitCode) {
  ErrorLine(ctx, text);
  StopRun(exitCode);
}

void StopLine(RunContext& ctx, std::string_view text) {
  ToStandardError(ctx, text);
  try {
    LogLine(ctx, text);
  } catch (const RunStopped&) {
    // The screen or the log refused it: standard error has it.
  }
}

void ScreenLine(RunContext& ctx, std::string_view text) {
  CheckIo(platform::ScreenLine(ctx.console, text), kScreen);
}

void ScreenErrorLine(RunContext& ctx, std::string_view text) {
  ToStandardError(ctx, text);
  ScreenLine(ctx, text);
}

void ScreenText(RunContext& ctx, std::string_view text) {
  CheckIo(platform::ScreenText(ctx.console, text), kScreen);
}

void ScreenEndLine(RunContext& ctx) { CheckIo(platform::ScreenEndLine(ctx.console), kScreen); }

void ScreenReturn(RunContext& ctx) { CheckIo(platform::ScreenReturn(ctx.console), kScreen); }

// Logs an empty line and then the stamp, both through LogLine. For 5 March 2024 at 14:07:09.05 the
// stamp ends in "Active on 03/05/24 at 14:07:09.05".
void WriteActivityStamp(RunContext& ctx) {
  using platform::TwoDigits;
  LogLine(ctx, "");
  platform::CalendarDate d = ctx.services.Today();
  platform::ClockTime t = ctx.services.Now();
  std::string year = std::to_string(d.year);
  // The third and fourth characters of the year's text.
  std::string yy = year.size() > 2 ? year.substr(2, 2) : std::string();
  std::string line = platform::Trim(kProductBanner) + " Active on " + TwoDigits(d.month) +
                     "/" + TwoDigits(d.day) + "/" + yy + " at " + TwoDigits(t.hour) + ":" +
                     TwoDigits(t.minute) + ":" + TwoDigits(t.second) + "." +
                     TwoDigits(t.hundredths);
  LogLine(ctx, line);
}

}  // namespace tarnwick
