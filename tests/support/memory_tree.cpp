#include "support/memory_tree.h"

#include <filesystem>
#include <vector>

#include "support/bbs_tree.h"

namespace tarnwick::testing {

namespace fs = std::filesystem;

void LoadTree(platform::MemoryFileSystem& mem, const std::string& hostDir) {
  mem.AddDirectory(hostDir);
  for (const auto& entry : fs::recursive_directory_iterator(hostDir)) {
    const std::string path = entry.path().string();
    if (entry.is_directory()) {
      mem.AddDirectory(path);
    } else if (entry.is_regular_file()) {
      mem.AddFile(path, ReadFile(path));
      const auto perms = entry.status().permissions();
      if ((perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) ==
          fs::perms::none)
        mem.Find(path)->readOnly = true;
    }
  }
  mem.currentDirectory = mem.Normalise(hostDir);
}

void CopyFiles(const platform::MemoryFileSystem& from, platform::MemoryFileSystem& to) {
  to.nodes.clear();
  for (const auto& [path, node] : from.nodes) {
    auto copy = std::make_shared<platform::MemoryFileSystem::Node>(*node);
    copy->locks.clear();
    // The copy is the files as the disk holds them once written back.
    copy->durable = copy->bytes;
    copy->unsynced.clear();
    to.nodes[path] = std::move(copy);
  }
  to.currentDirectory = from.currentDirectory;
}

void StoreTree(const platform::MemoryFileSystem& mem, const std::string& hostDir) {
  const std::string root = mem.Normalise(hostDir);
  const std::string prefix = root + "/";
  std::vector<std::string> stale;
  for (const auto& entry : fs::recursive_directory_iterator(hostDir))
    if (entry.is_regular_file() && mem.nodes.count(entry.path().string()) == 0)
      stale.push_back(entry.path().string());
  for (const std::string& path : stale) fs::remove(path);
  for (const auto& [path, node] : mem.nodes) {
    if (path != root && path.compare(0, prefix.size(), prefix) != 0) continue;
    if (node->directory) {
      MakeDirs(path);
    } else {
      WriteFile(path, node->bytes);
    }
  }
}

std::string ReadFile(const platform::MemoryFileSystem& mem, const std::string& path) {
  auto it = mem.nodes.find(mem.Normalise(path));
  if (it == mem.nodes.end() || it->second->directory) return {};
  return it->second->bytes;
}

}  // namespace tarnwick::testing
