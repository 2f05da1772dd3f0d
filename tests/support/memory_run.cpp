#include "support/memory_run.h"

#include "program/main_sequence.h"
#include "run/run_context.h"
#include "support/fake_services.h"
#include "support/memory_tree.h"

namespace tarnwick::testing {

MemoryRun RunInMemory(platform::MemoryFileSystem& files, const std::vector<std::string>& args,
                      const std::string& bootId, const RunClock& clock) {
  FakeServices services;
  services.bootId = bootId;
  services.date = clock.date;
  services.time = clock.time;
  RunContext ctx(services, files);
  MemoryRun r;
  try {
    r.exitCode = program::RunProgram(ctx, args);
  } catch (const platform::SimulatedCrash&) {
    r.crashed = true;
  }
  r.screen = services.screen;
  r.errors = services.errors;
  return r;
}

void Snapshot::Take() { LoadTree(made, tree.root()); }

void Snapshot::Fresh(platform::MemoryFileSystem& files,
                     const std::vector<platform::MemoryFileSystem::Fault>& faults) const {
  CopyFiles(made, files);
  files.faults = faults;
}

std::string BytesOf(platform::MemoryFileSystem& files, const std::string& path) {
  const platform::MemoryFileSystem::Node* n = files.Find(path);
  return n && !n->directory ? n->bytes : std::string();
}

std::map<std::string, int> Subjects(platform::MemoryFileSystem& files, const BbsTree& tree) {
  std::map<std::string, int> out;
  for (const TestBoard& b : tree.boards) {
    const std::string v = BytesOf(files, b.stem + ".mes");
    for (std::size_t at = 0; at + 153 <= v.size(); at += 153)
      ++out[b.stem + ":" + ParseHeader(v.substr(at, 153)).subject];
  }
  return out;
}

}  // namespace tarnwick::testing
