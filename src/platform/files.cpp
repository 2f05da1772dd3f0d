/*
 * Turns DOS or host paths into host paths, has the Disk's FileSystem do the work on them, and
 * hands back DOS error numbers. The open functions fill a File, which owns its handle until it is
 * closed, moved from or destroyed. Reads and writes at a given offset leave the File's position
 * alone, while the sequential ones start from it and advance it. Reading, writing, seeking or
 * locking a File that is not open gives kFileNotOpen; closing one is allowed and gives kOk. Text
 * reading, line appending and directory search are built on the same calls.
 */
#include "platform/files.h"

#include <algorithm>
#include <utility>

#include "platform/dos_errors.h"
#include "platform/text.h"

namespace tarnwick::platform {

// The source is left with no fs and handle -1, so IsOpen is false for it and its destructor does
// not close the handle that now belongs here.
File::File(File&& other) noexcept
    : fs(std::exchange(other.fs, nullptr)),
      handle(std::exchange(other.handle, -1)),
      hostPath(std::move(other.hostPath)),
      sizeAtOpen(std::exchange(other.sizeAtOpen, 0)),
      identity(std::exchange(other.identity, {})),
      position(std::exchange(other.position, 0)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test, assigning a File to itself would close the handle it is meant to keep.
  if (this != &other) {
    // The handle held so far has no other owner, so it is closed before being overwritten; an
    // error from that close is lost.
    if (IsOpen(*this)) fs->CloseQuietly(&handle, 1);
    fs = std::exchange(other.fs, nullptr);
    handle = std::exchange(other.handle, -1);
    hostPath = std::move(other.hostPath);
    sizeAtOpen = std::exchange(other.sizeAtOpen, 0);
    identity = std::exchange(other.identity, {});
    position = std::exchange(other.position, 0);
  }
  return *this;
}

File::~File() {
  if (IsOpen(*this)) fs->CloseQuietly(&handle, 1);
}

namespace {

// Resets the fields without closing anything, so the handle must already have been closed or it
// would leak. The path goes too: a message that needs hostPath must take it before the close.
void Forget(File& f) {
  f.fs = nullptr;
  f.handle = -1;
  f.hostPath.clear();
  f.sizeAtOpen = 0;
  f.identity = {};
  f.position = 0;
}

// Opens the host path; the File takes it over on success, and it is left
// as it is on failure.
int OpenAs(const Disk& disk, std::string& host, OpenMode mode, File& out) {
  OpenedFile opened;
  // `out` must be closed on entry, since its fields are overwritten without a close; both callers
  // call Close first. On failure nothing in it is touched, so it stays closed.
  const int err = disk.fs->Open(host, mode, opened);
  if (err != kOk) return err;
  out.fs = disk.fs;
  out.handle = opened.handle;
  out.hostPath = std::move(host);
  out.sizeAtOpen = opened.size;
  out.identity = opened.identity;
  out.position = 0;
  return kOk;
}

int OpenWith(const Disk& disk, std::string_view path, OpenMode mode, File& out) {
  // Whatever `out` had open is closed even if the new opening then fails, and the error of that
  // close is dropped.
  Close(out);
  if (!path.empty() && EndsInSeparator(path)) return kFileNotFound;
  // An existing file is opened as written at once; only a name that is not
  // found is looked up under other spellings. A file to create is always
  // looked up first, so that an existing one is found under any spelling.
  const bool creates = mode == OpenMode::kCreate || mode == OpenMode::kCreateNew ||
                       mode == OpenMode::kOpenOrCreate;
  std::string spelled;
  int err = kFileNotFound;
  if (!creates) {
    spelled = SpelledPath(disk.drives, path);
    err = OpenAs(disk, spelled, mode, out);
    // Only the two not-found errors lead to the search for another spelling. Another failure, such
    // as kAccessDenied, means the name was found and is returned at once.
    if (err != kFileNotFound && err != kPathNotFound) return err;
  }
  std::string host = ResolvePath(disk, path);
  // Looked up in vain: the open just made gives the error.
  if (!creates && host == spelled) return err;
  return OpenAs(disk, host, mode, out);
}

}  // namespace

int OpenHostPath(const Disk& disk, std::string hostPath, OpenMode mode, File& out) {
  Close(out);
  return OpenAs(disk, hostPath, mode, out);
}

int OpenReadWrite(const Disk& disk, std::string_view path, File& out) {
  return OpenWith(disk, path, OpenMode::kReadWrite, out);
}

int OpenReadOnly(const Disk& disk, std::string_view path, File& out) {
  return OpenWith(disk, path, OpenMode::kReadOnly, out);
}

int CreateFile(const Disk& disk, std::string_view path, File& out) {
  return OpenWith(disk, path, OpenMode::kCreate, out);
}

int OpenOrCreate(const Disk& disk, std::string_view path, File& out) {
  return OpenWith(disk, path, OpenMode::kOpenOrCreate, out);
}

int CreateNew(const Disk& disk, std::string_view path, File& out) {
  return OpenWith(disk, path, OpenMode::kCreateNew, out);
}

// A path that no longer names anything is an answer, not a failure: the result is kOk with `same`
// false. An error is returned only when the question could not be settled, and `same` is false
// then too.
int StillNamed(File& f, bool& same) {
  same = false;
  if (!IsOpen(f)) return kFileNotOpen;
  FileIdentity now;
  uint64_t size = 0;
  const int err = f.fs->Identify(f.hostPath, now, size);
  if (err == kFileNotFound || err == kPathNotFound) return kOk;
  if (err != kOk) return err;
  same = now == f.identity;
  if (same) f.sizeAtOpen = size;
  return kOk;
}

int ReadSomeAt(File& f, uint64_t offset, void* data, std::size_t size, std::size_t& got) {
  // Set before the open check because ReadSome adds `got` to the position even when this returns
  // an error.
  got = 0;
  if (!IsOpen(f)) return kFileNotOpen;
  return f.fs->ReadAt(f.handle, offset, data, size, got);
}

int ReadAt(File& f, uint64_t offset, void* data, std::size_t size) {
  std::size_t got = 0;
  if (int err = ReadSomeAt(f, offset, data, size, got)) return err;
  return got == size ? kOk : kReadPastEnd;
}

int WriteAt(File& f, uint64_t offset, const void* data, std::size_t size) {
  if (!IsOpen(f)) return kFileNotOpen;
  std::size_t done = 0;
  return f.fs->WriteAt(f.handle, offset, data, size, done);
}

int ReadSome(File& f, void* data, std::size_t size, std::size_t& got) {
  const int err = ReadSomeAt(f, f.position, data, size, got);
  f.position += got;
  return err;
}

// A short read still moves the position. With 100 bytes in the file and the position at 90, asking
// for 20 stores 10 bytes, leaves the position at 100 and returns kReadPastEnd.
int ReadExact(File& f, void* data, std::size_t size) {
  std::size_t got = 0;
  if (int err = ReadSome(f, data, size, got)) return err;
  return got == size ? kOk : kReadPastEnd;
}

int WriteAll(File& f, const void* data, std::size_t size) {
  if (!IsOpen(f)) return kFileNotOpen;
  std::size_t done = 0;
  const int err = f.fs->WriteAt(f.handle, f.position, data, size, done);
  // Moves by the bytes that reached the file, also after a failed write, so the position then
  // stands just past the last byte written.
  f.position += done;
  return err;
}

// Only the position is set and the host is not asked, so an offset beyond the end is accepted here
// and shows up at the next read as kReadPastEnd or a count of 0.
int Seek(File& f, uint64_t offset) {
  if (!IsOpen(f)) return kFileNotOpen;
  f.position = offset;
  return kOk;
}

int FileSize(File& f, uint64_t& size) {
  if (!IsOpen(f)) return kFileNotOpen;
  return f.fs->Size(f.handle, size);
}

// The position is not pulled back, so after a cut it may lie beyond the new end.
int Truncate(File& f, uint64_t size) {
  if (!IsOpen(f)) return kFileNotOpen;
  return f.fs->Truncate(f.handle, size);
}

int LockRange(File& f, uint64_t offset, uint64_t length) {
  if (!IsOpen(f)) return kFileNotOpen;
  return f.fs->Lock(f.handle, offset, length);
}

int UnlockRange(File& f, uint64_t offset, uint64_t length) {
  if (!IsOpen(f)) return kFileNotOpen;
  return f.fs->Unlock(f.handle, offset, length);
}

int Close(File& f) {
  if (!IsOpen(f)) {
    Forget(f);
    return kOk;
  }
  const int err = f.fs->Close(f.handle);
  // Done even when the close failed, because the FileSystem releases the handle either way. A
  // second Close, or the destructor, then finds nothing to close.
  Forget(f);
  return err;
}

int Flush(File& f) {
  if (!IsOpen(f)) return kFileNotOpen;
  return f.fs->Flush(f.handle);
}

int Sync(File& f) {
  if (!IsOpen(f)) return kFileNotOpen;
  return f.fs->Sync(f.handle);
}

int SyncAll(const std::vector<File*>& files, File*& failed) {
  failed = nullptr;
  if (files.empty()) return kOk;
  // Results line up with `open`, not with `files`: if the first of three files is closed,
  // results[0] belongs to the second. Sizing by `files` leaves room enough, since `open` is never
  // longer.
  std::vector<int> handles, results(files.size(), kOk);
  std::vector<File*> open;
  for (File* f : files)
    if (IsOpen(*f)) {
      handles.push_back(f->handle);
      open.push_back(f);
    }
  if (open.empty()) return kOk;
  // All handles go to the first open file's FileSystem, so the files passed together must belong
  // to the same one.
  open.front()->fs->SyncAll(handles.data(), handles.size(), results.data());
  for (std::size_t i = 0; i < open.size(); ++i)
    if (results[i] != kOk) {
      failed = open[i];
      return results[i];
    }
  return kOk;
}

void StartWriteBack(File& f) {
  if (IsOpen(f)) f.fs->StartWriteBack(f.handle);
}

namespace {

// The host directory that holds `path`.
std::string HostDirectoryOf(const Disk& disk, std::string_view path) {
  std::string host = ResolvePath(disk, path);
  const std::size_t slash = host.rfind('/');
  // "/data/log/a.txt" gives "/data/log", "/a.txt" gives "/" rather than an empty string, and a
  // bare "a.txt" gives the current directory.
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : host.substr(0, slash);
}

}  // namespace

int SyncDirectoryOf(const Disk& disk, std::string_view path) {
  return disk.fs->SyncDirectory(HostDirectoryOf(disk, path));
}

int SyncFileSystemOf(const Disk& disk, std::string_view path) {
  return disk.fs->SyncFileSystem(HostDirectoryOf(disk, path));
}

void CloseAll(File& a, File& b, File& c) {
  int handles[3];
  std::size_t count = 0;
  FileSystem* fs = nullptr;
  for (File* f : {&a, &b, &c}) {
    if (!IsOpen(*f)) continue;
    // Files of one file system are closed together.
    if (fs && f->fs != fs) {
      f->fs->CloseQuietly(&f->handle, 1);
    } else {
      fs = f->fs;
      handles[count++] = f->handle;
    }
  }
  if (fs) fs->CloseQuietly(handles, count);
  // CloseQuietly worked on copies of the handles, so the Files must be reset here or their
  // destructors would close them again.
  for (File* f : {&a, &b, &c}) Forget(*f);
}

bool FileExists(const Disk& disk, std::string_view path) {
  if (path.empty()) return false;
  File f;
  // Existence is tested by really opening the file, so a directory or a file that may not be read
  // counts as absent.
  const int err = OpenReadOnly(disk, path, f);
  Close(f);
  return err == kOk;
}

bool IsDirectory(const Disk& disk, std::string_view path) {
  std::string host = path.empty() ? std::string(".") : ResolvePath(disk, path);
  return disk.fs->KindOf(host) == PathKind::kDirectory;
}

int RemoveFile(const Disk& disk, std::string_view path) {
  return disk.fs->Remove(ResolvePath(disk, path));
}

int MakeDirectory(const Disk& disk, std::string_view path) {
  std::string host = ResolvePath(disk, path);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return disk.fs->MakeDirectory(host);
}

int LinkFile(const Disk& disk, std::string_view from, std::string_view to) {
  return disk.fs->Link(ResolvePath(disk, from), ResolvePath(disk, to));
}

int RenameFile(const Disk& disk, std::string_view from, std::string_view to) {
  return disk.fs->Rename(ResolvePath(disk, from), ResolvePath(disk, to));
}

int OpenText(const Disk& disk, std::string_view path, TextReader& out) {
  File f;
  int err = OpenReadOnly(disk, path, f);
  if (err) return err;
  // The reader is replaced only once the file is open: a failed open leaves its old contents,
  // while a failed read leaves the part read so far.
  out = TextReader{};
  char buf[65536];
  for (;;) {
    std::size_t got = 0;
    err = ReadSome(f, buf, sizeof buf, got);
    if (err) return err;
    if (got == 0) break;
    out.data.append(buf, got);
  }
  Close(f);
  // The cut comes after the whole file is read, so a Ctrl-Z is found wherever it lies; it and what
  // follows are dropped.
  std::size_t eof = out.data.find('\x1a');
  if (eof != std::string::npos) out.data.resize(eof);
  return kOk;
}

bool AtEnd(const TextReader& r) { return r.pos >= r.data.size(); }

// At the end this returns an empty string, just as for a blank line, so callers need AtEnd to tell
// them apart.
std::string ReadLine(TextReader& r, std::size_t capacity) {
  std::size_t end = r.data.find_first_of("\r\n", r.pos);
  if (end == std::string::npos) end = r.data.size();
  std::string line = r.data.substr(r.pos, std::min(end - r.pos, capacity));
  // Moves to the line's end, not to where the capacity cut it. In "ab\r\ncd" the end is 2, and
  // skipping CR and then LF puts the next line at 4.
  r.pos = end;
  if (r.pos < r.data.size() && r.data[r.pos] == '\r') ++r.pos;
  if (r.pos < r.data.size() && r.data[r.pos] == '\n') ++r.pos;
  return line;
}

int AppendLine(const Disk& disk, std::string_view path, std::string_view line,
               bool& createFailed) {
  createFailed = false;
  std::string host = ResolvePath(disk, path);
  FileSystem& fs = *disk.fs;
  OpenedFile opened;
  // Tried without creating first, so that `createFailed` is set only when the file was missing and
  // could not be made, not when an existing one could not be opened.
  int err = fs.Open(host, OpenMode::kAppend, opened);
  if (err == kFileNotFound || err == kPathNotFound) {
    err = fs.Open(host, OpenMode::kAppendOrCreate, opened);
    if (err) {
      createFailed = true;
      return err;
    }
  }
  if (err) return err;
  std::string out(line);
  out += "\r\n";
  std::size_t done = 0;
  err = fs.Append(opened.handle, out.data(), out.size(), done);
  // The raw handle has no File to close it, so it is closed even after a failed append; the
  // append's error takes precedence over the close's.
  const int closed = fs.Close(opened.handle);
  return err ? err : closed;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // Iterative glob with backtracking on the last '*'.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' ||
                UpperChar(static_cast<unsigned char>(pattern[p])) ==
                    UpperChar(static_cast<unsigned char>(name[n])))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last '*' takes one more character and matching resumes after it. For
      // "*.BBS" and "a.b.bbs", the first '.' and 'b' match, the second '.' fails against 'B', and
      // the retries reach the second '.', from where the rest matches.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up, so what is left of the pattern may only be '*'; a leftover '?' still
  // needs a character and fails.
  return p == pattern.size();
}

int FindEntries(const Disk& disk, std::string_view dir, std::string_view pattern,
                std::vector<std::string>& names) {
  names.clear();
  std::string host = dir.empty() ? std::string(".") : ResolvePath(disk, dir);
  std::vector<std::string> all;
  if (const int err = disk.fs->ListDirectory(host, all)) return err;
  for (std::string& name : all)
    if (WildcardMatch(pattern, name)) names.push_back(std::move(name));
  // The FileSystem lists in no particular order. This sort compares bytes, so "B" comes before "a"
  // although matching ignores case.
  std::sort(names.begin(), names.end());
  return kOk;
}

std::vector<std::string> FindEntries(const Disk& disk, std::string_view dir,
                                     std::string_view pattern) {
  std::vector<std::string> names;
  FindEntries(disk, dir, pattern, names);
  return names;
}

std::string CurrentDirectory(const Disk& disk) { return disk.fs->CurrentDirectory(); }

int ChangeDirectory(const Disk& disk, std::string_view path) {
  std::string host = path.empty() ? std::string(".") : ResolvePath(disk, path);
  return disk.fs->ChangeDirectory(host);
}

}  // namespace tarnwick::platform
