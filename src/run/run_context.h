// What every part of a run reads: the host's services, the console, the
// files, and the setup with its tables. A job keeps what it needs beyond
// this itself (its open files, the boards it wrote) and returns how it
// ended. A file is open only while the job that opened it holds it, and
// closes itself on every way out of that job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/services.h"
#include "run/settings.h"

namespace tarnwick {

// Everything one run of the program holds.
struct RunContext {
  RunContext(platform::Services& s, platform::FileSystem& fs) : services(s) {
    platform::InitConsole(console, s);
    disk.fs = &fs;
  }

  platform::Services& services;
  platform::Console console;
  platform::Disk disk;  // the host's files and the drives mapped onto them
  SetupConfig cfg;

  std::string logFileName = kLogFileName;
  uint16_t packerUserNumber = 0;
};

}  // namespace tarnwick
