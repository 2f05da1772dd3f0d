// Whole runs of the program in-process on a MemoryFileSystem, with a fixed
// clock: the tree of a test is laid out on the host with the usual
// fixtures, taken into memory once, and every run starts from a copy.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/memory_file_system.h"
#include "platform/services.h"
#include "support/fixtures.h"

namespace tarnwick::testing {

// One run of the program in memory.
struct MemoryRun {
  int exitCode = -1;
  bool crashed = false;  // a fault crashed it: nothing after the fault happened
  std::string screen;
  std::string errors;  // standard error
};

// The clock a run in memory reads.
struct RunClock {
  platform::CalendarDate date{1995, 3, 7};
  platform::ClockTime time{14, 5, 9, 37};
};

// Runs the program with the arguments on the files; the files are left as
// the run (or its crash) left them.
MemoryRun RunInMemory(platform::MemoryFileSystem& files, const std::vector<std::string>& args,
                      const std::string& bootId = "boot 1", const RunClock& clock = {});

// A tree laid out on the host, kept in memory as it was made.
struct Snapshot {
  BbsTree tree;
  platform::MemoryFileSystem made;
  // Takes the tree as it is now.
  void Take();
  // A fresh copy of the tree as taken, with `faults`.
  void Fresh(platform::MemoryFileSystem& files,
             const std::vector<platform::MemoryFileSystem::Fault>& faults) const;
};

// The bytes of a file in memory ("" when it is not there).
std::string BytesOf(platform::MemoryFileSystem& files, const std::string& path);

// The subjects of each board's messages in memory, counted, by
// "<stem>:<subject>".
std::map<std::string, int> Subjects(platform::MemoryFileSystem& files, const BbsTree& tree);

}  // namespace tarnwick::testing
