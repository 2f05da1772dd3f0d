/*
 * Writes lines to the screen and the log file and passes the result codes of those writes to
 * CheckIo. LogLine obeys the logging settings, while the Screen functions write whatever those
 * settings are.
 */
#include "run/log.h"

#include <string>

#include "run/run_context.h"
#include "run/stop.h"
#include "platform/text.h"

namespace tarnwick {

void LogLine(RunContext& ctx, std::string_view text) {
  // Shortens only the view, so screen and file get the same 255 bytes at most and the caller's
  // text is untouched.
  text = text.substr(0, 255);
  if (ctx.cfg.logToScreen) CheckIo(platform::ScreenLine(ctx.console, text));
  if (!ctx.cfg.logToFile) return;
  // The log file gets the line only after the screen did.
  if (ctx.console.holding) CheckIo(platform::FlushHeldScreen(ctx.console));
  bool createFailed = false;
  int err = platform::AppendLine(ctx.disk, ctx.logFileName, text, createFailed);
  if (createFailed) return;  // a log that cannot be created loses the line
  CheckIo(err);
}

void ScreenLine(RunContext& ctx, std::string_view text) {
  CheckIo(platform::ScreenLine(ctx.console, text));
}

void ScreenText(RunContext& ctx, std::string_view text) {
  CheckIo(platform::ScreenText(ctx.console, text));
}

void ScreenEndLine(RunContext& ctx) { CheckIo(platform::ScreenEndLine(ctx.console)); }

void ScreenReturn(RunContext& ctx) { CheckIo(platform::ScreenReturn(ctx.console)); }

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
