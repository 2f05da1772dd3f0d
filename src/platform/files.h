// File services with DOS-style results, on the program's own paths: DOS
// paths (C:\QUORB\USERS.BBS, through the drive map) and host paths alike,
// names found in any letter case. Everything goes through the Disk's
// FileSystem. Every function returns a DOS error number (0 = success) and
// never throws; run/stop.h's CheckIo ends the run on the failures that the
// program does not expect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/paths.h"

namespace tarnwick::platform {

// An open file of a FileSystem, closed when the File is destroyed (a
// caller that wants to know whether the close failed calls Close). It keeps
// a position of its own for the reads and writes that go on from where the
// last one ended.
struct File {
  FileSystem* fs = nullptr;
  int handle = -1;
  std::string hostPath;     // the resolved host path, for messages
  uint64_t sizeAtOpen = 0;  // the file's size when it was opened
  FileIdentity identity;    // the file it is open on
  uint64_t position = 0;    // where ReadSome, ReadExact and WriteAll go

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();
};

// True while the file is open.
inline bool IsOpen(const File& f) { return f.fs != nullptr && f.handle >= 0; }

// Opens an existing file for reading and writing (the default DOS mode).
int OpenReadWrite(const Disk& disk, std::string_view path, File& out);
// Opens an existing file for reading only.
int OpenReadOnly(const Disk& disk, std::string_view path, File& out);
// Creates a file (truncating one that exists) for reading and writing.
int CreateFile(const Disk& disk, std::string_view path, File& out);
// Opens an existing file as it is (found under any spelling) or creates
// it, for reading and writing.
int OpenOrCreate(const Disk& disk, std::string_view path, File& out);
// Creates a file that does not exist yet (under any spelling); an existing
// one gives kAccessDenied.
int CreateNew(const Disk& disk, std::string_view path, File& out);
// Opens the file at `hostPath`, a host path spelled as it lies on the disk
// (a file beside one another open resolved): no drive or other spelling is
// tried, so a file that is not there costs one call.
int OpenHostPath(const Disk& disk, std::string hostPath, OpenMode mode, File& out);
// Whether the file's path still names the open file (`same`), which a job
// asks of a file it held open while another program may have put a new
// file in its place; when it does, `sizeAtOpen` becomes its present size,
// as an opening now would give it.
int StillNamed(File& f, bool& same);

// Reads exactly `size` bytes at the file's position and moves it past them;
// a short read gives kReadPastEnd.
int ReadExact(File& f, void* data, std::size_t size);
// Reads up to `size` bytes at the file's position, storing the count in
// `got`, and moves the position past them.
int ReadSome(File& f, void* data, std::size_t size, std::size_t& got);
// Writes all `size` bytes at the file's position and moves it past them; a
// short write gives kDiskWriteError.
int WriteAll(File& f, const void* data, std::size_t size);
// Reads exactly `size` bytes at the byte offset, leaving the position; a
// short read gives kReadPastEnd.
int ReadAt(File& f, uint64_t offset, void* data, std::size_t size);
// Reads up to `size` bytes at the byte offset, leaving the position.
int ReadSomeAt(File& f, uint64_t offset, void* data, std::size_t size, std::size_t& got);
// Writes all `size` bytes at the byte offset, leaving the position; a
// short write gives kDiskWriteError.
int WriteAt(File& f, uint64_t offset, const void* data, std::size_t size);
// Positions the file at the byte offset.
int Seek(File& f, uint64_t offset);
// The present size of the file in bytes.
int FileSize(File& f, uint64_t& size);
// Cuts the file to `size` bytes.
int Truncate(File& f, uint64_t size);
// Locks or unlocks `length` bytes from `offset`, one attempt;
// kLockViolation when another open file holds a lock on them.
int LockRange(File& f, uint64_t offset, uint64_t length);
int UnlockRange(File& f, uint64_t offset, uint64_t length);
// Closes the file if it is open; returns the close's DOS error.
int Close(File& f);
// What Close would report now of the writes made to the file, which stays
// open (FileSystem::Flush).
int Flush(File& f);
// Closes whichever of the three files are open, dropping any error.
void CloseAll(File& a, File& b, File& c);
// Makes what was written to the file durable (FileSystem::Sync).
int Sync(File& f);
// Syncs every open file of `files` (FileSystem::SyncAll); returns the first
// failure's DOS error and sets `failed` to that file, or returns 0.
// Makes durable everything written to the file system that holds the
// directory of `path` (FileSystem::SyncFileSystem).
int SyncFileSystemOf(const Disk& disk, std::string_view path);
int SyncAll(const std::vector<File*>& files, File*& failed);
// Starts writing the file's changes to the disk (FileSystem::StartWriteBack).
void StartWriteBack(File& f);
// Makes the entries of the directory that holds `path` durable.
int SyncDirectoryOf(const Disk& disk, std::string_view path);

// True when the named file exists and can be opened for reading.
bool FileExists(const Disk& disk, std::string_view path);
// True when the named path is an existing directory.
bool IsDirectory(const Disk& disk, std::string_view path);
// Removes a file; returns a DOS error.
int RemoveFile(const Disk& disk, std::string_view path);
// Makes the directory `path`.
int MakeDirectory(const Disk& disk, std::string_view path);
// Gives a file another name in the same directory, replacing a file of that
// name (found under any spelling); returns a DOS error.
int RenameFile(const Disk& disk, std::string_view from, std::string_view to);
// Gives the file `from` the second name `to` (FileSystem::Link).
int LinkFile(const Disk& disk, std::string_view from, std::string_view to);

// A text file read line by line. Lines end with CR LF, CR or LF; a Ctrl-Z
// byte ends the file as it does under DOS.
struct TextReader {
  std::string data;   // whole file contents
  std::size_t pos = 0;
};

// Opens and reads a text file; returns a DOS error.
int OpenText(const Disk& disk, std::string_view path, TextReader& out);
// True when no line is left.
bool AtEnd(const TextReader& r);
// The next line without its end, cut to `capacity` bytes (the rest of a
// longer line is skipped).
std::string ReadLine(TextReader& r, std::size_t capacity);

// Appends one line and CR LF to a text file, creating it when it does not
// exist. Returns a DOS error; `createFailed` reports a failed creation (kept
// apart because the log writer ignores that case and nothing else).
int AppendLine(const Disk& disk, std::string_view path, std::string_view line,
               bool& createFailed);

// Directory search: names of the entries of `dir` (any kind: files and
// directories) that match the DOS wildcard pattern case-insensitively,
// sorted by name. A directory that cannot be read gives no entries.
std::vector<std::string> FindEntries(const Disk& disk, std::string_view dir,
                                     std::string_view pattern);
// The same, with the DOS error of a directory that cannot be read.
int FindEntries(const Disk& disk, std::string_view dir, std::string_view pattern,
                std::vector<std::string>& names);

// DOS wildcard match ('*' and '?'), case-insensitive under UpperCase.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The host's current directory.
std::string CurrentDirectory(const Disk& disk);
// Changes the current directory; returns a DOS error.
int ChangeDirectory(const Disk& disk, std::string_view path);

}  // namespace tarnwick::platform
