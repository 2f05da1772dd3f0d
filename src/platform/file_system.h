// The host's files behind one interface. The program opens, reads, writes,
// locks, lists, removes and renames files only through a FileSystem:
// HostFileSystem is the real one, MemoryFileSystem keeps the files in memory
// for tests and can make any call fail. Paths here are host paths, already
// resolved (files.h turns the program's DOS-style paths into them). Every
// call returns a DOS error number (dos_errors.h), 0 for success, and never
// throws, except that a MemoryFileSystem told to crash throws from the call
// where the crash happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::platform {

// How a file is opened.
enum class OpenMode {
  kReadOnly,         // an existing file, for reading; a directory is refused
  kReadWrite,        // an existing file, for reading and writing; a file that
                     // nobody may write is refused, as DOS refuses a read-only one
  kCreate,           // a new file, or an existing one emptied; reading and writing
  kCreateNew,        // a new file only: a file of that name is kAccessDenied
  kOpenOrCreate,     // an existing file as it is, or a new one; reading and writing
  kAppend,           // an existing file; every write goes to its end
  kAppendOrCreate,   // as kAppend, creating the file when it does not exist
};

// What tells one file from another (the host's device and inode numbers):
// a name that names a file of another identity names another file.
struct FileIdentity {
  uint64_t device = 0, inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A file as Open gives it.
struct OpenedFile {
  int handle = -1;        // names it until Close
  uint64_t size = 0;      // its size in bytes (0 for the append modes)
  FileIdentity identity;  // (none for the append modes)
};

// What a path names (symbolic links followed).
enum class PathKind { kNone, kFile, kDirectory, kOther };

// The kinds of calls, for counting them and for faults.
enum class FileCall {
  kOpen,
  kRead,
  kWrite,
  kSize,
  kTruncate,
  kClose,  // closing a file, or a duplicate of it (Flush)
  kLock,
  kUnlock,
  kRemove,
  kRename,
  kList,
  kKind,
  kChangeDirectory,
  kSync,  // writing a file's data to the disk, or a directory's entries
};
inline constexpr int kFileCallKinds = 14;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens the file.
  virtual int Open(const std::string& hostPath, OpenMode mode, OpenedFile& out) = 0;
  // Reads up to `size` bytes at the byte offset; fewer (`got`) only where
  // the file ends.
  virtual int ReadAt(int handle, uint64_t offset, void* data, std::size_t size,
                     std::size_t& got) = 0;
  // Writes all `size` bytes at the byte offset. `done` counts the bytes
  // that reached the file, also when the write failed part-way.
  virtual int WriteAt(int handle, uint64_t offset, const void* data, std::size_t size,
                      std::size_t& done) = 0;
  // Writes all `size` bytes at the end of a file opened for appending.
  virtual int Append(int handle, const void* data, std::size_t size, std::size_t& done) = 0;
  // The identity and size of the file that `hostPath` names now
  // (kFileNotFound or kPathNotFound when it names none): for a file that a
  // job holds open across a stretch of work while another program may put
  // a new file in its place. Counted and faulted as a KindOf.
  virtual int Identify(const std::string& hostPath, FileIdentity& identity, uint64_t& size) = 0;
  // The present size of the file.
  virtual int Size(int handle, uint64_t& size) = 0;
  // Cuts (or extends with zeros) the file to `size` bytes.
  virtual int Truncate(int handle, uint64_t size) = 0;
  // Closes the file; the handle is released even when the close fails.
  virtual int Close(int handle) = 0;
  // Reports what a close of the file would report now of the writes made
  // to it (a write that a network disk failed to take after the call that
  // made it had returned), the file staying open: the host closes a
  // duplicate of it. Counted and faulted as a close. A file that holds
  // record locks is not flushed: where the locks are the classic ones,
  // closing a duplicate gives them up.
  virtual int Flush(int handle) = 0;
  // Closes several files at once, dropping any error.
  virtual void CloseQuietly(const int* handles, std::size_t count) = 0;
  // Makes what was written to the file durable: once it returns, a power
  // failure loses none of it (fdatasync on the host). Until then, a power
  // failure may lose any of the writes made since the file was last synced.
  virtual int Sync(int handle) = 0;
  // Syncs every file of `handles`, putting each result in `results`; the
  // host may sync them at once, so that their waits overlap.
  virtual void SyncAll(const int* handles, std::size_t count, int* results) {
    for (std::size_t i = 0; i < count; ++i) results[i] = Sync(handles[i]);
  }
  // The same for a directory's entries: a file made or renamed in it is
  // there after a power failure once the directory is synced.
  virtual int SyncDirectory(const std::string& hostDir) = 0;
  // Makes durable everything written to the file system that holds the
  // directory, every file and directory of it (syncfs on the host): for
  // many files at once, one wait instead of one for each.
  virtual int SyncFileSystem(const std::string& hostDir) = 0;
  // Starts writing the file's changes to the disk without waiting for them,
  // so that a later Sync has less to wait for. Changes nothing a crash or
  // a power failure leaves; a host that cannot do it does nothing.
  virtual void StartWriteBack(int handle) = 0;
  // Takes an exclusive lock on `length` bytes from `offset` (one attempt),
  // or releases it; kLockViolation when another open file holds a lock on
  // any of the bytes.
  virtual int Lock(int handle, uint64_t offset, uint64_t length) = 0;
  virtual int Unlock(int handle, uint64_t offset, uint64_t length) = 0;
  // Removes a file; renames a file, replacing one of the new name.
  virtual int Remove(const std::string& hostPath) = 0;
  // Makes a directory (its parent must exist): kOk, or the DOS error
  // (kAccessDenied when something of the name is there).
  virtual int MakeDirectory(const std::string& hostPath) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Gives the file `from` a second name `to`, which must not exist yet
  // (kAccessDenied when it does): a file that appears whole under its new
  // name, or not at all. Another error where the host cannot do it.
  virtual int Link(const std::string& from, const std::string& to) = 0;
  // The names of the entries of a directory ("." and ".." left out), in no
  // particular order.
  virtual int ListDirectory(const std::string& hostDir, std::vector<std::string>& names) = 0;
  // What the path names.
  virtual PathKind KindOf(const std::string& hostPath) = 0;
  // The current directory ("." when the host cannot tell); changing it.
  virtual std::string CurrentDirectory() = 0;
  virtual int ChangeDirectory(const std::string& hostPath) = 0;
};

}  // namespace tarnwick::platform
