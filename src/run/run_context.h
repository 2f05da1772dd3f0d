// All state of one run, passed by reference to every operation: the
// configuration and tables, the host's services and files. A file is open
// only while the job that opened it holds it, and closes itself on every
// way out of that job; the run lock alone is held for the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/services.h"
#include "run/settings.h"

namespace tarnwick {

// A board opened during the run, with its message count at first opening.
struct TouchedBoard {
  std::string areaFileName;
  uint32_t firstNewMessage = 0;
  // The packer's pointer as the unpack run last read or wrote it.
  bool pointerKnown = false;
  uint16_t packerPointer = 0;
  // The unpack run recorded the board's ends before it first wrote it.
  bool started = false;
  // The run wrote the board since it last synced it.
  bool written = false;
  // Bytes written since the board's write-back was last started.
  uint64_t unwritten = 0;
};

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

  std::vector<TouchedBoard> touchedBoards;
  // Where each stem stands in touchedBoards (made again when it does not
  // match the list).
  std::unordered_map<std::string, std::size_t> touchedIndex;
};

}  // namespace tarnwick
