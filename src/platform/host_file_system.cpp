#include "platform/host_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dos_errors.h"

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

// The type, permission bits, size and identity of a file.
struct FileFacts {
  unsigned mode = 0;
  uint64_t size = 0;
  uint64_t device = 0, inode = 0;
};

void TakeFacts(const struct statx& sx, FileFacts& out) {
  out.mode = sx.stx_mode;
  out.size = sx.stx_size;
  out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out.inode = sx.stx_ino;
}

void TakeFacts(const struct stat& st, FileFacts& out) {
  out.mode = st.st_mode;
  out.size = static_cast<uint64_t>(st.st_size);
  out.device = st.st_dev;
  out.inode = st.st_ino;
}

// Asks for the type, mode, size and identity only. A query that includes
// the file's times makes the host stamp every later write with a fresh
// fine-grained time, and so write the inode again for each of them; the
// program never needs the times of a file.
constexpr unsigned kFactsWanted = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_INO;

// The facts of an open file.
int QueryFacts(int fd, FileFacts& out) {
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, kFactsWanted, &sx) == 0) {
    TakeFacts(sx, out);
    return kOk;
  }
  // A host (or a sandbox) that refuses the call still answers the older one.
  struct stat st;
  if (::fstat(fd, &st) != 0) return DosErrorFromErrno(errno);
  TakeFacts(st, out);
  return kOk;
}

// Checks a file just opened with `flags`; closes it and returns the DOS
// error when it may not be used so.
int AcceptOpened(int fd, int flags, FileFacts& st) {
  if (int err = QueryFacts(fd, st)) {
    ::close(fd);
    return err;
  }
  // DOS refuses to open a directory as a file; the host refuses it already
  // (EISDIR) when the file is opened for writing.
  if ((flags & O_ACCMODE) == O_RDONLY && S_ISDIR(st.mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  // Files the program writes are plain files: a FIFO or a device named like
  // a packet or a board file is no such file (reading it could wait for
  // ever).
  if ((flags & O_ACCMODE) != O_RDONLY && !S_ISREG(st.mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  // A FIFO read for its text (a setup file given as a pipe) is read as it
  // comes: it was opened without waiting for a writer.
  if (!S_ISREG(st.mode)) {
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  }
  // A read-only file (no write permission for anyone) refuses an open for
  // writing as DOS refuses it for a file with the read-only attribute, also
  // when the program runs with the rights to write it all the same.
  if ((flags & O_ACCMODE) != O_RDONLY && !(flags & O_CREAT) && S_ISREG(st.mode) &&
      (st.mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    ::close(fd);
    return kAccessDenied;
  }
  return kOk;
}

int AcceptOpened(int fd, int flags, OpenedFile& out) {
  FileFacts st;
  if (int err = AcceptOpened(fd, flags, st)) return err;
  out.size = st.size;
  out.identity = {st.device, st.inode};
  return kOk;
}

int FlagsOf(OpenMode mode) {
  switch (mode) {
    case OpenMode::kReadOnly: return O_RDONLY;
    case OpenMode::kReadWrite: return O_RDWR;
    case OpenMode::kCreate: return O_RDWR | O_CREAT | O_TRUNC;
    case OpenMode::kCreateNew: return O_RDWR | O_CREAT | O_EXCL;
    case OpenMode::kOpenOrCreate: return O_RDWR | O_CREAT;
    case OpenMode::kAppend: return O_WRONLY | O_APPEND;
    case OpenMode::kAppendOrCreate: return O_WRONLY | O_APPEND | O_CREAT;
  }
  return O_RDONLY;
}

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

// Sets or clears a lock on the open file description, so the lock survives
// the closing of other descriptors of the same file. Falls back to classic
// process locks where open-file-description locks are missing.
int SetLock(int fd, short type, uint64_t offset, uint64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
#ifdef F_OFD_SETLK
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return kOk;
  if (errno != EINVAL) return errno == EACCES || errno == EAGAIN ? kLockViolation
                                                                 : DosErrorFromErrno(errno);
#endif
  if (::fcntl(fd, F_SETLK, &fl) == 0) return kOk;
  return errno == EACCES || errno == EAGAIN ? kLockViolation : DosErrorFromErrno(errno);
}

}  // namespace

int HostFileSystem::Open(const std::string& hostPath, OpenMode mode, OpenedFile& out) {
  out = {};
  const int flags = FlagsOf(mode);
  // Without waiting: opening a FIFO for reading would wait for a writer.
  const int fd = ::open(hostPath.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return errno == EEXIST ? kAccessDenied : OpenError(errno, hostPath);
  if (mode != OpenMode::kAppend && mode != OpenMode::kAppendOrCreate) {
    if (int err = AcceptOpened(fd, flags, out)) return err;
  }
  out.handle = fd;
  return kOk;
}

int HostFileSystem::ReadAt(int handle, uint64_t offset, void* data, std::size_t size,
                           std::size_t& got) {
  auto* p = static_cast<char*>(data);
  return Repeat(size, got, [&](std::size_t d) {
    return ::pread(handle, p + d, size - d, static_cast<off_t>(offset + d));
  });
}

int HostFileSystem::WriteAt(int handle, uint64_t offset, const void* data, std::size_t size,
                            std::size_t& done) {
  const auto* p = static_cast<const char*>(data);
  const int err = Repeat(size, done, [&](std::size_t d) {
    return ::pwrite(handle, p + d, size - d, static_cast<off_t>(offset + d));
  });
  if (err) return err;
  return done == size ? kOk : kDiskWriteError;
}

int HostFileSystem::Append(int handle, const void* data, std::size_t size, std::size_t& done) {
  const auto* p = static_cast<const char*>(data);
  const int err =
      Repeat(size, done, [&](std::size_t d) { return ::write(handle, p + d, size - d); });
  if (err) return err;
  return done == size ? kOk : kDiskWriteError;
}

int HostFileSystem::Identify(const std::string& hostPath, FileIdentity& identity,
                             uint64_t& size) {
  identity = {};
  size = 0;
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) return OpenError(errno, hostPath);
  identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  size = static_cast<uint64_t>(st.st_size);
  return kOk;
}

int HostFileSystem::Size(int handle, uint64_t& size) {
  FileFacts st;
  if (int err = QueryFacts(handle, st)) return err;
  size = st.size;
  return kOk;
}

int HostFileSystem::Truncate(int handle, uint64_t size) {
  if (::ftruncate(handle, static_cast<off_t>(size)) != 0) return DosErrorFromErrno(errno);
  return kOk;
}

int HostFileSystem::Close(int handle) {
  if (::close(handle) != 0 && errno != EINTR) return DosErrorFromErrno(errno);
  return kOk;
}

int HostFileSystem::Flush(int handle) {
  // Every close of a descriptor, the last or not, makes the host's file
  // system do what it does at a close (a network file system writes back
  // what was written and reports a write the server refused); closing a
  // duplicate does it and leaves the file open.
  const int copy = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return DosErrorFromErrno(errno);
  if (::close(copy) != 0 && errno != EINTR) return DosErrorFromErrno(errno);
  return kOk;
}

int HostFileSystem::Sync(int handle) {
  while (::fdatasync(handle) != 0) {
    if (errno != EINTR) return DosErrorFromErrno(errno);
  }
  return kOk;
}

void HostFileSystem::StartWriteBack(int handle) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)handle;
#endif
}

void HostFileSystem::SyncAll(const int* handles, std::size_t count, int* results) {
  // The waits for the disk overlap: a file system commits the syncs that
  // come together at once.
  constexpr std::size_t kMaxThreads = 8;
  const std::size_t threads = std::min(count, kMaxThreads);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) results[i] = Sync(handles[i]);
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  auto slice = [&](std::size_t first) {
    for (std::size_t i = first; i < count; i += threads) results[i] = Sync(handles[i]);
  };
  try {
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(slice, t);
  } catch (const std::system_error&) {
    // No thread to be had: the rest is synced here.
    for (std::size_t t = pool.size() + 1; t < threads; ++t) slice(t);
  }
  slice(0);
  for (std::thread& t : pool) t.join();
}

int HostFileSystem::SyncDirectory(const std::string& hostDir) {
  const int fd = ::open(hostDir.empty() ? "." : hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DosErrorFromErrno(errno);
  int err = kOk;
  while (::fsync(fd) != 0) {
    // A file system that cannot sync a directory (some network ones) makes
    // its entries durable by other means.
    if (errno == EINVAL || errno == ENOTSUP) break;
    if (errno != EINTR) {
      err = DosErrorFromErrno(errno);
      break;
    }
  }
  ::close(fd);
  return err;
}

int HostFileSystem::SyncFileSystem(const std::string& hostDir) {
  const int fd = ::open(hostDir.empty() ? "." : hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DosErrorFromErrno(errno);
  int err = kOk;
  while (::syncfs(fd) != 0) {
    if (errno != EINTR) {
      err = DosErrorFromErrno(errno);
      break;
    }
  }
  ::close(fd);
  return err;
}

void HostFileSystem::CloseQuietly(const int* handles, std::size_t count) {
  int low = -1, high = -1;
  for (std::size_t i = 0; i < count; ++i) {
    low = i == 0 ? handles[i] : std::min(low, handles[i]);
    high = i == 0 ? handles[i] : std::max(high, handles[i]);
  }
  // Descriptors that are all there is from the lowest to the highest are
  // closed by one call; a host without it closes them one by one.
  if (count > 1 && static_cast<std::size_t>(high - low + 1) == count &&
      ::close_range(static_cast<unsigned>(low), static_cast<unsigned>(high), 0) == 0)
    return;
  for (std::size_t i = 0; i < count; ++i) ::close(handles[i]);
}

int HostFileSystem::Lock(int handle, uint64_t offset, uint64_t length) {
  return SetLock(handle, F_WRLCK, offset, length);
}

int HostFileSystem::Unlock(int handle, uint64_t offset, uint64_t length) {
  return SetLock(handle, F_UNLCK, offset, length);
}

int HostFileSystem::Remove(const std::string& hostPath) {
  if (::unlink(hostPath.c_str()) != 0) return DosErrorFromErrno(errno);
  return kOk;
}

int HostFileSystem::MakeDirectory(const std::string& hostPath) {
  if (::mkdir(hostPath.c_str(), 0777) != 0) return DosErrorFromErrno(errno);
  return kOk;
}

int HostFileSystem::Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return DosErrorFromErrno(errno);
  return kOk;
}

int HostFileSystem::Link(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return kAccessDenied;
    // A file system without hard links.
    if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EXDEV ||
        errno == EMLINK || errno == ENOSYS)
      return kInvalidFunction;
    return DosErrorFromErrno(errno);
  }
  return kOk;
}

int HostFileSystem::ListDirectory(const std::string& hostDir, std::vector<std::string>& names) {
  names.clear();
  DIR* d = ::opendir(hostDir.empty() ? "." : hostDir.c_str());
  if (!d) return DosErrorFromErrno(errno);
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  return kOk;
}

PathKind HostFileSystem::KindOf(const std::string& hostPath) {
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) {
    // A symbolic link that leads nowhere still names an entry.
    return ::lstat(hostPath.c_str(), &st) == 0 ? PathKind::kOther : PathKind::kNone;
  }
  if (S_ISREG(st.st_mode)) return PathKind::kFile;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  return PathKind::kOther;
}

std::string HostFileSystem::CurrentDirectory() {
  std::string buf(4096, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return ".";
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

int HostFileSystem::ChangeDirectory(const std::string& hostPath) {
  if (::chdir(hostPath.c_str()) != 0) return DosErrorFromErrno(errno);
  return kOk;
}

}  // namespace tarnwick::platform
