// The host's own files, through the POSIX calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tarnwick::platform {

// The handles are the host's file descriptors themselves, and the class declares no state of its
// own, so the current directory is that of the whole process. Calls that return an int give kOk or
// a DOS error code made from errno.
class HostFileSystem final : public FileSystem {
 public:
  HostFileSystem() = default;
  HostFileSystem(const HostFileSystem&) = delete;
  HostFileSystem& operator=(const HostFileSystem&) = delete;
  ~HostFileSystem() override = default;

  // The append modes skip the query of the opened file, so out then holds only the handle.
  int Open(const std::string& hostPath, OpenMode mode, OpenedFile& out) override;
  int ReadAt(int handle, uint64_t offset, void* data, std::size_t size,
             std::size_t& got) override;
  int WriteAt(int handle, uint64_t offset, const void* data, std::size_t size,
              std::size_t& done) override;
  int Append(int handle, const void* data, std::size_t size, std::size_t& done) override;
  int Identify(const std::string& hostPath, FileIdentity& identity, uint64_t& size) override;
  int Size(int handle, uint64_t& size) override;
  int Truncate(int handle, uint64_t size) override;
  int Close(int handle) override;
  int Flush(int handle) override;
  // The handles must be distinct: 5, 6 and 7 span 7 - 5 + 1 = 3 numbers, which equals count, so
  // one call closes the whole range.
  void CloseQuietly(const int* handles, std::size_t count) override;
  int Sync(int handle) override;
  // results[i] answers handles[i]; of ten handles, the calling thread syncs those at 0 and 8.
  void SyncAll(const int* handles, std::size_t count, int* results) override;
  int SyncDirectory(const std::string& hostDir) override;
  int SyncFileSystem(const std::string& hostDir) override;
  void StartWriteBack(int handle) override;
  int Lock(int handle, uint64_t offset, uint64_t length) override;
  int Unlock(int handle, uint64_t offset, uint64_t length) override;
  int Remove(const std::string& hostPath) override;
  int MakeDirectory(const std::string& hostPath) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Link(const std::string& from, const std::string& to) override;
  int ListDirectory(const std::string& hostDir, std::vector<std::string>& names) override;
  PathKind KindOf(const std::string& hostPath) override;
  std::string CurrentDirectory() override;
  int ChangeDirectory(const std::string& hostPath) override;
};

}  // namespace tarnwick::platform
