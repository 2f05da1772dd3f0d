#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos_errors.h"
#include "platform/text.h"

namespace tarnwick::platform {

int DosErrorFromErrno(int err) {
  switch (err) {
    case 0: return kOk;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case ENAMETOOLONG: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY: return kAccessDenied;
    case EBADF: return kFileNotOpen;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EPIPE: return kDiskWriteError;
    case ENOMEM: return kOutOfMemory;
    case EAGAIN:
    case EDEADLK: return kLockViolation;
    default: return kGeneralFailure;
  }
}

namespace {

// ENOENT is "path not found" when a directory of the path is missing.
int OpenError(int err, const std::string& host) {
  if (err == ENOENT) {
    std::size_t slash = host.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      struct stat st;
      if (::stat(host.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return kPathNotFound;
    }
    return kFileNotFound;
  }
  return DosErrorFromErrno(err);
}

// The type, permission bits and size of an open file.
struct ModeAndSize {
  unsigned mode = 0;
  uint64_t size = 0;
};

// Asks for the mode and size only. A query that includes the file's times
// makes the host stamp every later write with a fresh fine-grained time,
// and so write the inode again for each of them; the program never needs
// the times of an open file.
int QueryModeAndSize(int fd, ModeAndSize& out) {
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_SIZE, &sx) == 0) {
    out.mode = sx.stx_mode;
    out.size = sx.stx_size;
    return kOk;
  }
  // A host (or a sandbox) that refuses the call still answers the older one.
  struct stat st;
  if (::fstat(fd, &st) != 0) return DosErrorFromErrno(errno);
  out.mode = st.st_mode;
  out.size = static_cast<uint64_t>(st.st_size);
  return kOk;
}

// Checks a file just opened as `host` and makes it `out`; closes it and
// returns the DOS error when it may not be used so.
int AcceptOpened(int fd, int flags, std::string host, File& out) {
  ModeAndSize st;
  if (int err = QueryModeAndSize(fd, st)) {
    ::close(fd);
    return err;
  }
  // DOS refuses to open a directory as a file; the host refuses it already
  // (EISDIR) when the file is opened for writing.
  if ((flags & O_ACCMODE) == O_RDONLY && S_ISDIR(st.mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  // A read-only file (no write permission for anyone) refuses an open for
  // writing as DOS refuses it for a file with the read-only attribute, also
  // when the program runs with the rights to write it all the same.
  if ((flags & O_ACCMODE) != O_RDONLY && !(flags & O_CREAT) && S_ISREG(st.mode) &&
      (st.mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    ::close(fd);
    return kAccessDenied;
  }
  out.fd = fd;
  out.sizeAtOpen = st.size;
  out.hostPath = std::move(host);
  return kOk;
}

int OpenWith(const DriveMap& map, std::string_view path, int flags, File& out) {
  Close(out);
  if (!path.empty() && EndsInSeparator(path)) return kFileNotFound;
  // An existing file is opened as written at once; only a name that is not
  // found is looked up under other spellings. A file to create is always
  // looked up first, so that an existing one is found under any spelling.
  std::string host;
  int fd = -1;
  if (!(flags & O_CREAT)) {
    host = SpelledPath(map, path);
    fd = ::open(host.c_str(), flags | O_CLOEXEC, 0666);
  }
  if (fd < 0 && ((flags & O_CREAT) || errno == ENOENT || errno == ENOTDIR)) {
    host = ResolvePath(map, path);
    fd = ::open(host.c_str(), flags | O_CLOEXEC, 0666);
  }
  if (fd < 0) return OpenError(errno, host);
  return AcceptOpened(fd, flags, std::move(host), out);
}

// The kept entry of the absolute host directory `dir`, opened on first
// use; null when it cannot be kept.
DirectoryCache::Entry* CachedDirectory(DirectoryCache& cache, std::string_view dir) {
  for (DirectoryCache::Entry& e : cache.entries)
    if (e.hostDir == dir) return &e;
  if (cache.entries.size() >= DirectoryCache::kMaxEntries) return nullptr;
  std::string name(dir);
  const int fd = ::open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  cache.entries.push_back({std::move(name), fd, {}});
  return &cache.entries.back();
}

}  // namespace

int OpenReadWriteIn(DirectoryCache& cache, const DriveMap& map, std::string_view path, File& out,
                    bool needSize) {
  Close(out);
  if (!path.empty() && !EndsInSeparator(path)) {
    std::string host = SpelledPath(map, path);
    const std::size_t slash = host.rfind('/');
    // Only absolute directories: a relative one would follow a change of
    // the current directory.
    if (host[0] == '/' && slash + 1 < host.size()) {
      const std::string_view dirPath = std::string_view(host).substr(0, slash == 0 ? 1 : slash);
      if (DirectoryCache::Entry* dir = CachedDirectory(cache, dirPath)) {
        std::string name = host.substr(slash + 1);
        const int fd = ::openat(dir->fd, name.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
          // A file found writable before needs no second look; its size,
          // when wanted, is where its end lies.
          if (dir->writable.count(name) != 0) {
            off_t size = 0;
            if (needSize && (size = ::lseek(fd, 0, SEEK_END)) < 0) {
              const int err = DosErrorFromErrno(errno);
              ::close(fd);
              return err;
            }
            out.fd = fd;
            out.sizeAtOpen = static_cast<uint64_t>(size);
            out.hostPath = std::move(host);
            return kOk;
          }
          const int err = AcceptOpened(fd, O_RDWR, std::move(host), out);
          if (err == kOk) dir->writable.insert(std::move(name));
          return err;
        }
      }
    }
  }
  // Not found as spelled (or not in a kept directory): the full open looks
  // for other spellings and gives the error.
  return OpenWith(map, path, O_RDWR, out);
}

void CloseDirectories(DirectoryCache& cache) {
  for (const DirectoryCache::Entry& e : cache.entries) ::close(e.fd);
  cache.entries.clear();
}

DirectoryCache::~DirectoryCache() { CloseDirectories(*this); }

int OpenReadWrite(const DriveMap& map, std::string_view path, File& out) {
  return OpenWith(map, path, O_RDWR, out);
}

int OpenReadOnly(const DriveMap& map, std::string_view path, File& out) {
  return OpenWith(map, path, O_RDONLY, out);
}

int CreateFile(const DriveMap& map, std::string_view path, File& out) {
  return OpenWith(map, path, O_RDWR | O_CREAT | O_TRUNC, out);
}

namespace {

// Repeats a read or write call, given the bytes done so far, until `size`
// bytes are done or it transfers nothing; interrupted calls are retried.
template <typename Call>
int Repeat(std::size_t size, std::size_t& done, Call call) {
  done = 0;
  while (done < size) {
    ssize_t n = call(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return kOk;
}

}  // namespace

int ReadSome(File& f, void* data, std::size_t size, std::size_t& got) {
  got = 0;
  if (!IsOpen(f)) return kFileNotOpen;
  auto* p = static_cast<char*>(data);
  return Repeat(size, got, [&](std::size_t d) { return ::read(f.fd, p + d, size - d); });
}

int ReadExact(File& f, void* data, std::size_t size) {
  std::size_t got = 0;
  int err = ReadSome(f, data, size, got);
  if (err) return err;
  return got == size ? kOk : kReadPastEnd;
}

int WriteAll(File& f, const void* data, std::size_t size) {
  if (!IsOpen(f)) return kFileNotOpen;
  const auto* p = static_cast<const char*>(data);
  std::size_t done = 0;
  int err = Repeat(size, done, [&](std::size_t d) { return ::write(f.fd, p + d, size - d); });
  if (err) return err;
  return done == size ? kOk : kDiskWriteError;
}

int ReadAt(File& f, uint64_t offset, void* data, std::size_t size) {
  if (!IsOpen(f)) return kFileNotOpen;
  auto* p = static_cast<char*>(data);
  std::size_t got = 0;
  int err = Repeat(size, got, [&](std::size_t d) {
    return ::pread(f.fd, p + d, size - d, static_cast<off_t>(offset + d));
  });
  if (err) return err;
  return got == size ? kOk : kReadPastEnd;
}

int WriteAt(File& f, uint64_t offset, const void* data, std::size_t size) {
  if (!IsOpen(f)) return kFileNotOpen;
  const auto* p = static_cast<const char*>(data);
  std::size_t done = 0;
  int err = Repeat(size, done, [&](std::size_t d) {
    return ::pwrite(f.fd, p + d, size - d, static_cast<off_t>(offset + d));
  });
  if (err) return err;
  return done == size ? kOk : kDiskWriteError;
}

int Seek(File& f, uint64_t offset) {
  if (!IsOpen(f)) return kFileNotOpen;
  if (::lseek(f.fd, static_cast<off_t>(offset), SEEK_SET) < 0) return DosErrorFromErrno(errno);
  return kOk;
}

int Tell(File& f, uint64_t& offset) {
  if (!IsOpen(f)) return kFileNotOpen;
  off_t o = ::lseek(f.fd, 0, SEEK_CUR);
  if (o < 0) return DosErrorFromErrno(errno);
  offset = static_cast<uint64_t>(o);
  return kOk;
}

int FileSize(File& f, uint64_t& size) {
  if (!IsOpen(f)) return kFileNotOpen;
  ModeAndSize st;
  if (int err = QueryModeAndSize(f.fd, st)) return err;
  size = st.size;
  return kOk;
}

int Truncate(File& f, uint64_t size) {
  if (!IsOpen(f)) return kFileNotOpen;
  if (::ftruncate(f.fd, static_cast<off_t>(size)) != 0) return DosErrorFromErrno(errno);
  return kOk;
}

void Close(File& f) {
  if (f.fd >= 0) ::close(f.fd);
  f.fd = -1;
  f.hostPath.clear();
  f.sizeAtOpen = 0;
}

void CloseAll(File& a, File& b, File& c) {
  File* files[] = {&a, &b, &c};
  int low = -1, high = -1, open = 0;
  for (File* f : files) {
    if (f->fd < 0) continue;
    low = open == 0 ? f->fd : std::min(low, f->fd);
    high = open == 0 ? f->fd : std::max(high, f->fd);
    ++open;
  }
  // Descriptors that are all there is from the lowest to the highest are
  // closed by one call; a host without it closes them one by one.
  if (open > 1 && high - low + 1 == open && ::close_range(static_cast<unsigned>(low),
                                                          static_cast<unsigned>(high), 0) == 0) {
    for (File* f : files) f->fd = -1;
  }
  for (File* f : files) Close(*f);
}

bool FileExists(const DriveMap& map, std::string_view path) {
  if (path.empty()) return false;
  File f;
  int err = OpenReadOnly(map, path, f);
  Close(f);
  return err == kOk;
}

bool IsDirectory(const DriveMap& map, std::string_view path) {
  std::string host = path.empty() ? std::string(".") : ResolvePath(map, path);
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int RemoveFile(const DriveMap& map, std::string_view path) {
  std::string host = ResolvePath(map, path);
  if (::unlink(host.c_str()) != 0) return DosErrorFromErrno(errno);
  return kOk;
}

int OpenText(const DriveMap& map, std::string_view path, TextReader& out) {
  File f;
  int err = OpenReadOnly(map, path, f);
  if (err) return err;
  out = TextReader{};
  char buf[65536];
  for (;;) {
    std::size_t got = 0;
    err = ReadSome(f, buf, sizeof buf, got);
    if (err) {
      Close(f);
      return err;
    }
    if (got == 0) break;
    out.data.append(buf, got);
  }
  Close(f);
  std::size_t eof = out.data.find('\x1a');
  if (eof != std::string::npos) out.data.resize(eof);
  return kOk;
}

bool AtEnd(const TextReader& r) { return r.pos >= r.data.size(); }

std::string ReadLine(TextReader& r, std::size_t capacity) {
  std::size_t end = r.data.find_first_of("\r\n", r.pos);
  if (end == std::string::npos) end = r.data.size();
  std::string line = r.data.substr(r.pos, std::min(end - r.pos, capacity));
  r.pos = end;
  if (r.pos < r.data.size() && r.data[r.pos] == '\r') ++r.pos;
  if (r.pos < r.data.size() && r.data[r.pos] == '\n') ++r.pos;
  return line;
}

int AppendLine(const DriveMap& map, std::string_view path, std::string_view line,
               bool& createFailed) {
  createFailed = false;
  std::string host = ResolvePath(map, path);
  int fd = ::open(host.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      createFailed = true;
      return DosErrorFromErrno(errno);
    }
  }
  if (fd < 0) return OpenError(errno, host);
  File f;
  f.fd = fd;
  std::string out(line);
  out += "\r\n";
  int err = WriteAll(f, out.data(), out.size());
  if (::close(fd) != 0 && err == kOk) err = DosErrorFromErrno(errno);
  f.fd = -1;
  return err;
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
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> FindEntries(const DriveMap& map, std::string_view dir,
                                     std::string_view pattern) {
  std::vector<std::string> names;
  std::string host = dir.empty() ? std::string(".") : ResolvePath(map, dir);
  DIR* d = ::opendir(host.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (WildcardMatch(pattern, name)) names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string CurrentDirectory() {
  std::string buf(4096, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return ".";
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

int ChangeDirectory(const DriveMap& map, std::string_view path) {
  std::string host = path.empty() ? std::string(".") : ResolvePath(map, path);
  if (::chdir(host.c_str()) != 0) return DosErrorFromErrno(errno);
  return kOk;
}

}  // namespace tarnwick::platform

