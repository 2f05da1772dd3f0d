// All state of one run, passed by reference to every operation: the
// configuration and tables, the open files, and the host's services.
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

// The three files of the one board that may be open; a file is open while
// its descriptor is valid (the open flags of the exit routine).
struct BoardFiles {
  platform::File lines;    // .lin
  platform::File headers;  // .mes
  platform::File pointers; // .ptr
};

// A board opened during the run, with its message count at first opening.
struct TouchedBoard {
  std::string areaFileName;
  uint32_t firstNewMessage = 0;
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

  BoardFiles board;
  std::vector<TouchedBoard> touchedBoards;

  platform::File packetFile;  // open outbound packet (the packet open flag)
  // Set when a message could not be written to its packet: the run ends
  // with exit code 1 after the other boards have been packed.
  bool packFailed = false;
};

}  // namespace tarnwick
