/*
 * Directory tests go straight to the platform layer with the run's drives; CheckSetupFile logs one
 * fixed line.
 */
#include "config/checker.h"

#include "bbsfiles/log.h"
#include "config/run_context.h"

namespace tarnwick::config {

void CheckSetupFile(RunContext& ctx) { bbs::LogLine(ctx, "Checking is not built yet."); }

bool DirectoryExists(RunContext& ctx, std::string_view path) {
  return platform::IsDirectory(ctx.drives, path);
}

}  // namespace tarnwick::config
