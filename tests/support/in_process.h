// A run context with fake services and a temporary directory, for unit
// tests that call the program's functions in-process.
#pragma once

#include <string>
#include <vector>

#include "program/command_line.h"
#include "platform/host_file_system.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "support/bbs_tree.h"
#include "support/fake_services.h"

namespace tarnwick::testing {

struct InProcessRun {
  FakeServices services;
  platform::HostFileSystem ctxFiles;
  RunContext ctx{services, ctxFiles};
  TempDir dir;

  // Start values as a run has them, the log file kept in the temp dir.
  InProcessRun() {
    program::SetDefaults(ctx);
    ctx.logFileName = dir / "tarnwick.log";
  }

  // Writes the setup file (CR LF after each line) and names it.
  void WriteSetup(const std::vector<std::string>& lines) {
    WriteFile(dir / "Tarnwick.cfg", CrLf(lines));
    ctx.cfg.setupFileName = dir / "Tarnwick.cfg";
  }

  // Runs `body`; returns the exit code of a StopRun inside it, or -1.
  template <typename F>
  int StopCode(F&& body) {
    try {
      body();
    } catch (const RunStopped& stop) {
      return stop.exitCode;
    }
    return -1;
  }

  // The screen so far, split into lines.
  std::vector<std::string> Screen() const { return Lines(services.screen); }
};

}  // namespace tarnwick::testing
