// Files kept in memory, for tests and fuzzing: what the program sees of the
// host's files (error numbers, read-only files and directories, locks
// between open files, files that live on while open after their removal),
// with faults on demand: the n-th call of a kind fails with a chosen DOS
// error, makes a short write, or crashes the run there. A power failure can
// be played after a crash: every file then keeps what was synced and some
// of the writes made to it since, in the order they were made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/file_system.h"

namespace tarnwick::platform {

// Thrown by the call at which a MemoryFileSystem crashes: it unwinds past
// everything the program would still have done, as the end of the process
// would. Nothing of the program catches it. A call that cleans up (close,
// unlock, remove), or one made while an exception unwinds, does not throw:
// it and every later call fail instead.
struct SimulatedCrash {
  FileCall call = FileCall::kOpen;
  int nth = 0;
};

class MemoryFileSystem final : public FileSystem {
 public:
  // A file or a directory.
  struct Node {
    bool directory = false;
    std::string bytes;      // a file's contents
    bool readOnly = false;  // nobody may write the file (or create in the directory)
    struct Lock {
      int handle = -1;
      uint64_t offset = 0, length = 0;  // length 0: to the end of any file
    };
    std::vector<Lock> locks;
    // What a power failure leaves of the file at the least (its bytes at
    // the last sync, or at its making: none), and the writes and cuts made
    // since, in order.
    std::string durable;
    struct Change {
      bool cut = false;     // a cut (or extension) to `offset` bytes
      uint64_t offset = 0;  // where the write begins
      std::string bytes;    // what it wrote
    };
    std::vector<Change> unsynced;
  };

  // What a fault does to its call.
  enum class Effect {
    kFail,        // the call returns `error` and changes nothing
    kShortWrite,  // a write: the first `bytes` bytes reach the file, then `error`
    kCrash,       // the run ends there; a write first puts `bytes` bytes in place
  };
  struct Fault {
    Fault() = default;
    Fault(FileCall c, int n, Effect e = Effect::kFail, int err = kDiskWriteError,
          std::size_t b = 0, std::string part = {})
        : call(c), nth(n), effect(e), error(err), bytes(b), pathPart(std::move(part)) {}

    FileCall call = FileCall::kWrite;
    int nth = 1;  // the n-th call of that kind, counted from 1
    Effect effect = Effect::kFail;
    int error = kDiskWriteError;
    std::size_t bytes = 0;
    // Only calls on a path that holds this text count (the path of the
    // open file for calls on a handle); empty: every call of the kind.
    std::string pathPart;
    int seen = 0;  // calls counted so far
  };

  MemoryFileSystem();

  // Files and directories by absolute, normalised host path ("/" is there
  // from the start).
  std::map<std::string, std::shared_ptr<Node>> nodes;
  std::string currentDirectory = "/";
  std::vector<Fault> faults;

  // Calls made so far of a kind.
  int Calls(FileCall call) const { return calls_[static_cast<int>(call)]; }
  // True once a kCrash fault has struck: every later call fails and
  // changes nothing.
  bool crashed() const { return crashed_; }

  // Test set-up and inspection, without counting or faults. Directories
  // are made as needed.
  void AddDirectory(const std::string& path);
  void AddFile(const std::string& path, std::string bytes);
  // The node of a path, or null.
  Node* Find(const std::string& path);
  // Open files (handles not yet closed).
  std::size_t OpenFiles() const;
  // The absolute, normalised form of a path ("a/../b" from "/x" is "/x/b").
  std::string Normalise(const std::string& path) const;

  // How much of a file's unsynced changes a power failure keeps: the first
  // `whole` of them, and of the write after them the first `torn` bytes.
  struct Kept {
    std::size_t whole = 0;
    std::size_t torn = 0;
  };
  // Plays a power failure: every file keeps what `keep` says of the
  // changes made to it since it was last synced (it is given the file's
  // path and their count), and forgets the rest. Files made, renamed and
  // removed stay so (their names are durable at once); a file made since
  // its last sync keeps only the changes `keep` grants it.
  void LosePower(const std::function<Kept(const std::string& path, std::size_t changes)>& keep);
  // Makes every file's bytes its durable bytes, as a machine that wrote
  // everything back before it stopped.
  void SyncEverything();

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
  void CloseQuietly(const int* handles, std::size_t count) override;
  int Sync(int handle) override;
  int SyncDirectory(const std::string& hostDir) override;
  int SyncFileSystem(const std::string& hostDir) override;
  void StartWriteBack(int) override {}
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

 private:
  struct OpenFile {
    std::shared_ptr<Node> node;  // null once closed
    OpenMode mode = OpenMode::kReadOnly;
    std::string path;
  };
  // The start of every call that only fails or crashes: kGeneralFailure
  // after a crash, else counts the call and returns the error of the fault
  // that strikes it (0 when none), crashing there when the fault says so.
  int Enter(FileCall call, const std::string& path);
  int Enter(FileCall call, int handle);
  // Counts the call and finds the fault that strikes it, if any.
  const Fault* Strike(FileCall call, const std::string& path);
  const Fault* Strike(FileCall call, int handle);
  // Ends the run there when the fault is a crash (the write's torn part is
  // already in place); `mayThrow` false only where the call must return.
  void CrashIf(const Fault* fault, FileCall call, bool mayThrow = true);
  OpenFile* Opened(int handle);
  std::string Parent(const std::string& normalised) const;
  int WriteBytes(OpenFile& f, uint64_t offset, const void* data, std::size_t size,
                 std::size_t& done, bool append);
  // WriteAt and Append: the handle's file, and the write.
  int WriteHandle(int handle, uint64_t offset, const void* data, std::size_t size,
                  std::size_t& done, bool append);
  void ReleaseLocks(int handle, Node& node);

  std::vector<OpenFile> open_;
  std::array<int, kFileCallKinds> calls_{};
  bool crashed_ = false;
};

}  // namespace tarnwick::platform
