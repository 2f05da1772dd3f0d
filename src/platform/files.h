// File services with DOS-style results. Every function returns a DOS error
// number (0 = success) and never throws; the Checked* forms in
// run/io_checks.h end the run instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/paths.h"

namespace tarnwick::platform {

// An open file. Plain data: closing is explicit (Close), as the program's
// open flags say which files are open at any time.
struct File {
  int fd = -1;
  std::string hostPath;  // the resolved host path, for messages and locks
  uint64_t sizeAtOpen = 0;  // the file's size when it was opened
};

// True while the file is open.
inline bool IsOpen(const File& f) { return f.fd >= 0; }

// Opens an existing file for reading and writing (the default DOS mode).
int OpenReadWrite(const DriveMap& map, std::string_view path, File& out);
// Opens an existing file for reading only.
int OpenReadOnly(const DriveMap& map, std::string_view path, File& out);
// Creates a file (truncating one that exists) for reading and writing.
int CreateFile(const DriveMap& map, std::string_view path, File& out);

// Directories kept open for one run, so that the files opened again and
// again in them (a board's three files, for every message) are found by
// their name alone instead of by walking the whole path each time.
struct DirectoryCache {
  struct Entry {
    std::string hostDir;  // absolute host path of the directory
    int fd = -1;          // its descriptor (a path handle, no reads)
    // Names of its files opened for writing and found writable in the run.
    std::unordered_set<std::string> writable;
  };
  // Further directories are not kept: each kept one holds a descriptor.
  static constexpr std::size_t kMaxEntries = 8;
  std::vector<Entry> entries;

  DirectoryCache() = default;
  DirectoryCache(const DirectoryCache&) = delete;
  DirectoryCache& operator=(const DirectoryCache&) = delete;
  ~DirectoryCache();
};

// OpenReadWrite, finding a file spelled as written through its kept
// directory; results are those of OpenReadWrite. A file found writable
// earlier in the run is not looked at again: its size is taken by
// positioning at its end when `needSize`, and is left 0 otherwise. The
// position after the open is not given: read and write at a position.
int OpenReadWriteIn(DirectoryCache& cache, const DriveMap& map, std::string_view path, File& out,
                    bool needSize = true);
// Closes every kept directory.
void CloseDirectories(DirectoryCache& cache);

// Reads exactly `size` bytes; a short read gives kReadPastEnd.
int ReadExact(File& f, void* data, std::size_t size);
// Reads up to `size` bytes, storing the count in `got`.
int ReadSome(File& f, void* data, std::size_t size, std::size_t& got);
// Writes all `size` bytes; a short write gives kDiskWriteError.
int WriteAll(File& f, const void* data, std::size_t size);
// Reads exactly `size` bytes at the byte offset without moving the file
// position; a short read gives kReadPastEnd.
int ReadAt(File& f, uint64_t offset, void* data, std::size_t size);
// Writes all `size` bytes at the byte offset without moving the file
// position; a short write gives kDiskWriteError.
int WriteAt(File& f, uint64_t offset, const void* data, std::size_t size);
// Positions at the byte offset.
int Seek(File& f, uint64_t offset);
// The current byte offset.
int Tell(File& f, uint64_t& offset);
// The size of the file in bytes.
int FileSize(File& f, uint64_t& size);
// Cuts the file to `size` bytes.
int Truncate(File& f, uint64_t size);
// Closes the file if it is open; closing never fails visibly.
void Close(File& f);
// Closes whichever of the three files are open, as Close does.
void CloseAll(File& a, File& b, File& c);

// True when the named file exists and can be opened for reading.
bool FileExists(const DriveMap& map, std::string_view path);
// True when the named path is an existing directory.
bool IsDirectory(const DriveMap& map, std::string_view path);
// Removes a file; returns a DOS error.
int RemoveFile(const DriveMap& map, std::string_view path);

// A text file read line by line. Lines end with CR LF, CR or LF; a Ctrl-Z
// byte ends the file as it does under DOS.
struct TextReader {
  std::string data;   // whole file contents
  std::size_t pos = 0;
};

// Opens and reads a text file; returns a DOS error.
int OpenText(const DriveMap& map, std::string_view path, TextReader& out);
// True when no line is left.
bool AtEnd(const TextReader& r);
// The next line without its end, cut to `capacity` bytes (the rest of a
// longer line is skipped).
std::string ReadLine(TextReader& r, std::size_t capacity);

// Appends one line and CR LF to a text file, creating it when it does not
// exist. Returns a DOS error; `created` reports a failed creation (kept apart
// because the log writer ignores that case and nothing else).
int AppendLine(const DriveMap& map, std::string_view path, std::string_view line,
               bool& createFailed);

// Directory search: names of the entries of `dir` (any kind: files and
// directories) that match the DOS wildcard pattern case-insensitively,
// sorted by name. A directory that cannot be read gives no entries.
std::vector<std::string> FindEntries(const DriveMap& map, std::string_view dir,
                                     std::string_view pattern);

// DOS wildcard match ('*' and '?'), case-insensitive under UpperCase.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The host's current directory.
std::string CurrentDirectory();
// Changes the current directory; returns a DOS error.
int ChangeDirectory(const DriveMap& map, std::string_view path);

}  // namespace tarnwick::platform
