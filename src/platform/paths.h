// Path resolution: DOS-style and host paths to the host file that names
// them, the way DOS would find it (case-insensitive, either separator).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tarnwick::platform {

// Maps drive letters to host directories ("C:" -> "/srv/dos/c").
struct DriveMap {
  struct Drive {
    char letter = 'C';     // upper case
    std::string hostDir;   // host directory the drive's root lies in
  };
  std::vector<Drive> drives;
};

// The files of one run as its DOS-style paths name them: the host's file
// system and the drives mapped onto its directories.
struct Disk {
  FileSystem* fs = nullptr;
  DriveMap drives;
};

// Adds or replaces the mapping of one drive letter (either case) onto the
// host directory, found in any case as the host spells it.
void MapDrive(Disk& disk, char letter, std::string hostDir);

// Returns the host directory mapped to the path's drive letter, or nullptr
// when the path has no drive or the drive is not mapped.
const std::string* MappedDrive(const DriveMap& map, std::string_view path);

// Turns a program path into the host path to open: both separators split
// components; a mapped drive becomes its host directory and an unmapped one
// is dropped (the rest is taken relative to the current directory); every
// existing component is looked up case-insensitively (by UpperCase) when its
// exact spelling does not exist. Components that do not exist keep the
// spelling given, so a new file is created as the program names it.
std::string ResolvePath(const Disk& disk, std::string_view path);

// The host path of a program path exactly as written (the drive mapped, the
// separators turned into '/'), without looking at the file system: what
// ResolvePath gives whenever that path exists.
std::string SpelledPath(const DriveMap& map, std::string_view path);

}  // namespace tarnwick::platform
