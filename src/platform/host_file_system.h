// The host's own files, through the POSIX calls.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/file_system.h"

namespace tarnwick::platform {

class HostFileSystem final : public FileSystem {
 public:
  HostFileSystem() = default;
  HostFileSystem(const HostFileSystem&) = delete;
  HostFileSystem& operator=(const HostFileSystem&) = delete;
  ~HostFileSystem() override;

  int Open(const std::string& hostPath, OpenMode mode, const OpenOptions& options, int& handle,
           uint64_t& size) override;
  int ReadAt(int handle, uint64_t offset, void* data, std::size_t size,
             std::size_t& got) override;
  int WriteAt(int handle, uint64_t offset, const void* data, std::size_t size,
              std::size_t& done) override;
  int Append(int handle, const void* data, std::size_t size, std::size_t& done) override;
  int Size(int handle, uint64_t& size) override;
  int Truncate(int handle, uint64_t size) override;
  int Close(int handle) override;
  int Flush(int handle) override;
  void CloseQuietly(const int* handles, std::size_t count) override;
  int Lock(int handle, uint64_t offset, uint64_t length) override;
  int Unlock(int handle, uint64_t offset, uint64_t length) override;
  int Remove(const std::string& hostPath) override;
  int Rename(const std::string& from, const std::string& to) override;
  int ListDirectory(const std::string& hostDir, std::vector<std::string>& names) override;
  PathKind KindOf(const std::string& hostPath) override;
  std::string CurrentDirectory() override;
  int ChangeDirectory(const std::string& hostPath) override;
  void ForgetDirectories() override;

  // How many directories are kept at present.
  std::size_t KeptDirectories() const { return kept_.size(); }

  // Directories kept open for the run, so that the files opened again and
  // again in them (a board's three files, for every message) are found by
  // their name alone instead of by walking the whole path each time.
  struct KeptDirectory {
    std::string hostDir;  // absolute host path of the directory
    int fd = -1;          // its descriptor (a path handle, no reads)
    // Names of its files opened for writing and found writable in the run.
    std::unordered_set<std::string> writable;
  };
  // Further directories are not kept: each kept one holds a descriptor.
  static constexpr std::size_t kMaxKeptDirectories = 8;

 private:
  int OpenKept(const std::string& hostPath, const OpenOptions& options, int& handle,
               uint64_t& size, bool& tried);
  std::vector<KeptDirectory> kept_;
};

}  // namespace tarnwick::platform
