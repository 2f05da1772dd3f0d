#include "platform/host_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <type_traits>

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

// The facts of the file that `name` names in the directory.
bool QueryFactsAt(int dirFd, const char* name, FileFacts& out) {
  struct statx sx;
  if (::statx(dirFd, name, 0, kFactsWanted, &sx) == 0) {
    TakeFacts(sx, out);
    return true;
  }
  if (errno != ENOSYS && errno != EPERM) return false;
  struct stat st;
  if (::fstatat(dirFd, name, &st, 0) != 0) return false;
  TakeFacts(st, out);
  return true;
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

int AcceptOpened(int fd, int flags, uint64_t& size) {
  FileFacts st;
  if (int err = AcceptOpened(fd, flags, st)) return err;
  size = st.size;
  return kOk;
}

bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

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

HostFileSystem::~HostFileSystem() { ForgetDirectories(); }

// The kept files are lent by address: the directories move (as the list of
// them grows or shrinks) without their files moving.
static_assert(std::is_nothrow_move_constructible_v<HostFileSystem::KeptDirectory> &&
              std::is_nothrow_move_assignable_v<HostFileSystem::KeptDirectory>);

HostFileSystem::KeptFile* HostFileSystem::LentFile(int fd) {
  if (fd < 0 || static_cast<std::size_t>(fd) >= lent_.size()) return nullptr;
  return lent_[static_cast<std::size_t>(fd)];
}

void HostFileSystem::Lend(KeptFile& file) {
  const auto fd = static_cast<std::size_t>(file.fd);
  if (fd >= lent_.size()) lent_.resize(fd + 1, nullptr);
  lent_[fd] = &file;
  MakeBusy(file);
}

void HostFileSystem::MakeIdle(KeptFile& file) {
  if (file.idle) return;
  file.idle = true;
  file.newer = nullptr;
  file.older = newestIdle_;
  if (newestIdle_) newestIdle_->newer = &file;
  newestIdle_ = &file;
  if (!oldestIdle_) oldestIdle_ = &file;
}

void HostFileSystem::MakeBusy(KeptFile& file) {
  if (!file.idle) return;
  (file.newer ? file.newer->older : newestIdle_) = file.older;
  (file.older ? file.older->newer : oldestIdle_) = file.newer;
  file.idle = false;
  file.newer = file.older = nullptr;
}

bool HostFileSystem::GiveBack(int fd) {
  if (KeptFile* file = LentFile(fd)) {
    lent_[static_cast<std::size_t>(fd)] = nullptr;
    file->lent = false;
    MakeIdle(*file);
    return true;
  }
  // A file of a directory forgotten while it was open is closed now.
  if (auto orphan = std::find(orphans_.begin(), orphans_.end(), fd); orphan != orphans_.end()) {
    orphans_.erase(orphan);
    ::close(fd);
    return true;
  }
  return false;
}

void HostFileSystem::CloseKept(KeptFile& file) {
  MakeBusy(file);
  if (file.fd < 0) return;
  if (file.lent) {
    lent_[static_cast<std::size_t>(file.fd)] = nullptr;
    orphans_.push_back(file.fd);  // closed when it is given back
  } else {
    ::close(file.fd);
  }
  file.fd = -1;
  file.lent = false;
  --openFiles_;
}

bool HostFileSystem::MakeRoomToKeep() {
  if (fileLimit_ == 0) {
    // A quarter of the descriptors the host allows.
    struct rlimit limit {};
    std::size_t allowed = 256;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
      allowed = limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 16
                                                : static_cast<std::size_t>(limit.rlim_cur / 4);
    fileLimit_ = std::max<std::size_t>(allowed, 1);
  }
  if (openFiles_ < fileLimit_) return true;
  // The file kept longest without use makes room; when every kept file is
  // in use no further one is kept.
  if (!oldestIdle_) return false;
  CloseKept(*oldestIdle_);
  return true;
}

bool HostFileSystem::ReleaseIdleFiles() {
  const bool any = oldestIdle_ != nullptr;
  while (oldestIdle_) CloseKept(*oldestIdle_);
  return any;
}

void HostFileSystem::CloseDirectory(KeptDirectory& dir) {
  for (auto& [name, file] : dir.files) CloseKept(file);
  ::close(dir.fd);
}

int HostFileSystem::OpenKept(const std::string& host, const OpenOptions& options, int& handle,
                             uint64_t& size, bool& tried) {
  tried = false;
  const std::size_t slash = host.rfind('/');
  if (host.empty() || (slash != std::string::npos && slash + 1 >= host.size()))
    return kFileNotFound;
  // A relative directory is kept as well: it is opened from the current
  // directory, and forgotten when that changes (ChangeDirectory).
  const bool relative = host[0] != '/';
  const std::string_view dirPath =
      slash == std::string::npos ? std::string_view(".")
                                 : std::string_view(host).substr(0, slash == 0 ? 1 : slash);
  // The name is the path's last component, which ends the path: it is
  // passed to the host as it lies in `host`.
  const std::string_view name =
      slash == std::string::npos ? std::string_view(host) : std::string_view(host).substr(slash + 1);
  KeptDirectory* dir = nullptr;
  for (KeptDirectory& e : kept_)
    if (e.hostDir == dirPath) {
      dir = &e;
      break;
    }
  if (!dir) {
    if (kept_.size() >= kMaxKeptDirectories) return kFileNotFound;
    std::string path(dirPath);
    int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && OutOfDescriptors(errno) && ReleaseIdleFiles())
      fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return kFileNotFound;
    kept_.push_back({std::move(path), fd, relative, {}});
    dir = &kept_.back();
  }

  auto known = dir->files.find(name);
  // A file opened before and closed again is still open: when the name
  // still names that very file, it is used as it is. A file that was
  // replaced or removed meanwhile is opened afresh, and looked at afresh.
  if (known != dir->files.end() && known->second.fd >= 0 && !known->second.lent) {
    KeptFile& file = known->second;
    FileFacts now;
    if (QueryFactsAt(dir->fd, name.data(), now) && now.device == file.device &&
        now.inode == file.inode) {
      file.lent = true;
      Lend(file);
      tried = true;
      handle = file.fd;
      size = options.needSize ? now.size : 0;
      return kOk;
    }
    CloseKept(file);
    file.writable = false;
  }

  int fd = ::openat(dir->fd, name.data(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && OutOfDescriptors(errno) && ReleaseIdleFiles())
    fd = ::openat(dir->fd, name.data(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kFileNotFound;  // the full open looks further and gives the error
  tried = true;
  if (known == dir->files.end()) known = dir->files.try_emplace(std::string(name)).first;
  KeptFile& file = known->second;
  FileFacts facts;
  if (file.writable) {
    // A file found writable before needs no second look.
    if (int err = QueryFacts(fd, facts)) {
      ::close(fd);
      return err;
    }
  } else {
    if (int err = AcceptOpened(fd, O_RDWR, facts)) return err;
    file.writable = true;
  }
  // A file opened a second time while it is open is not kept: it has a
  // descriptor of its own, closed with it.
  if (file.fd < 0 && MakeRoomToKeep()) {
    file.fd = fd;
    file.device = facts.device;
    file.inode = facts.inode;
    file.lent = true;
    ++openFiles_;
    Lend(file);
  }
  handle = fd;
  size = facts.size;
  return kOk;
}

int HostFileSystem::Open(const std::string& hostPath, OpenMode mode, const OpenOptions& options,
                         int& handle, uint64_t& size) {
  handle = -1;
  size = 0;
  if (mode == OpenMode::kReadWrite && options.keepDirectory) {
    bool tried = false;
    const int err = OpenKept(hostPath, options, handle, size, tried);
    if (err == kOk || tried) return err;
  }
  const int flags = FlagsOf(mode);
  // Without waiting: opening a FIFO for reading would wait for a writer.
  int fd = ::open(hostPath.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  // Board files kept open make room for any other file.
  if (fd < 0 && OutOfDescriptors(errno) && ReleaseIdleFiles())
    fd = ::open(hostPath.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return errno == EEXIST ? kAccessDenied : OpenError(errno, hostPath);
  if (mode != OpenMode::kAppend && mode != OpenMode::kAppendOrCreate) {
    if (int err = AcceptOpened(fd, flags, size)) return err;
  }
  handle = fd;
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
  if (GiveBack(handle)) return kOk;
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
  // Kept files stay open; the others are closed.
  int rest[8];
  std::size_t left = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (GiveBack(handles[i])) continue;
    if (left == std::size(rest)) {
      ::close(handles[i]);
      continue;
    }
    rest[left++] = handles[i];
  }
  handles = rest;
  count = left;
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
  // Directories kept by a relative path were found from the current
  // directory: after a change the same path may name another one.
  std::erase_if(kept_, [this](KeptDirectory& e) {
    if (!e.relative) return false;
    CloseDirectory(e);
    return true;
  });
  if (::chdir(hostPath.c_str()) != 0) return DosErrorFromErrno(errno);
  return kOk;
}

void HostFileSystem::ForgetDirectories() {
  for (KeptDirectory& e : kept_) CloseDirectory(e);
  kept_.clear();
}

}  // namespace tarnwick::platform
