// The host's own files, through the POSIX calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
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
  int Sync(int handle) override;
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
  void ForgetDirectories() override;

  // How many directories are kept at present.
  std::size_t KeptDirectories() const { return kept_.size(); }

  // Hashes a file name given as a string or a view alike.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  // Directories kept open for the run, so that the files opened again and
  // again in them (a board's three files, for every message) are found by
  // their name alone instead of by walking the whole path each time.
  //
  // A file of a kept directory also stays open when the program closes
  // it, for its next opening in the run: that opening only asks the host
  // whether the name still names the same file, and its size. A file that
  // was replaced or removed meanwhile is opened afresh; one opened a second
  // time while it is open gets a descriptor of its own.
  struct KeptFile {
    bool writable = false;  // found writable in the run
    int fd = -1;            // kept open on the file, or -1
    uint64_t device = 0, inode = 0;  // the file the descriptor is open on
    bool lent = false;               // opened by the program and not closed yet
    // Kept open and not in use: in the list of such files, the one used
    // last first.
    bool idle = false;
    KeptFile* newer = nullptr;
    KeptFile* older = nullptr;
  };
  struct KeptDirectory {
    std::string hostDir;    // host path of the directory, as the files' paths give it
    int fd = -1;            // its descriptor (a path handle, no reads)
    bool relative = false;  // hostDir is relative to the current directory
    // Its files opened in the run, by name.
    std::unordered_map<std::string, KeptFile, NameHash, std::equal_to<>> files;
  };
  // Further directories are not kept: each kept one holds a descriptor.
  static constexpr std::size_t kMaxKeptDirectories = 8;
  // At most a quarter of the host's descriptor limit are kept open (the
  // program raises its limit as far as the host allows when it starts).

  // How many files of kept directories are kept open at present.
  std::size_t KeptFiles() const { return openFiles_; }

 private:
  int OpenKept(const std::string& hostPath, const OpenOptions& options, int& handle,
               uint64_t& size, bool& tried);
  // The kept file that descriptor `fd` was lent as, or null.
  KeptFile* LentFile(int fd);
  void Lend(KeptFile& file);
  // Takes back a file that the program closes: true when `fd` is a kept
  // file's (which stays open).
  bool GiveBack(int fd);
  // Closes a kept file (one in use is closed when it is given back).
  void CloseKept(KeptFile& file);
  // True when one more file may be kept open, closing the one kept longest
  // without use when the limit is reached.
  bool MakeRoomToKeep();
  // The list of idle kept files.
  void MakeIdle(KeptFile& file);
  void MakeBusy(KeptFile& file);
  // Closes the kept files that are not in use; true when there were any.
  bool ReleaseIdleFiles();
  // Closes a directory that is forgotten and its kept files.
  void CloseDirectory(KeptDirectory& dir);

  std::vector<KeptDirectory> kept_;
  std::vector<KeptFile*> lent_;  // by descriptor: the kept file lent as it
  std::vector<int> orphans_;     // lent files of forgotten directories
  std::size_t openFiles_ = 0;
  KeptFile* newestIdle_ = nullptr;
  KeptFile* oldestIdle_ = nullptr;
  std::size_t fileLimit_ = 0;  // 0 until the first file is kept
};

}  // namespace tarnwick::platform
