// Opening files as DOS does: any spelling of an existing name, directories
// refused, the DOS error of a missing file or directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/files.h"
#include "platform/host_file_system.h"
#include "support/bbs_tree.h"

namespace tarnwick::platform {
namespace {

using testing::TempDir;

TEST(FileOpen, AnExistingFileUnderAnySpellingAndDirectoriesRefused) {
  TempDir dir;
  testing::WriteFile(dir / "Sub/CHAT.LIN", "lines");
  testing::MakeDirs(dir / "x.pkt");
  HostFileSystem files;
  Disk disk{&files, {}};
  struct Case {
    std::string path;
    int readWrite, readOnly;
  };
  const Case cases[] = {
      {dir / "Sub/CHAT.LIN", kOk, kOk},
      {dir / "sub\\chat.lin", kOk, kOk},
      {dir / "SUB/Chat.lin", kOk, kOk},
      {dir / "x.pkt", kAccessDenied, kAccessDenied},
      {dir / "X.PKT", kAccessDenied, kAccessDenied},
      {dir / "Sub/missing.lin", kFileNotFound, kFileNotFound},
      {dir / "Missing/chat.lin", kPathNotFound, kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    File f;
    EXPECT_EQ(OpenReadWrite(disk, c.path, f), c.readWrite);
    if (c.readWrite == kOk) {
      char buf[5];
      EXPECT_EQ(ReadExact(f, buf, sizeof buf), kOk);
      EXPECT_EQ(std::string(buf, 5), "lines");
    }
    Close(f);
    EXPECT_EQ(OpenReadOnly(disk, c.path, f), c.readOnly);
    Close(f);
  }
}

// Board files are opened through their kept directory: the results must be
// those of the full open, for a name found as written, under another
// spelling, missing, in a missing directory, read-only or a directory.
TEST(FileOpen, ThroughAKeptDirectoryAsThroughTheFullPath) {
  TempDir dir;
  testing::WriteFile(dir / "Sub/CHAT.LIN", "lines");
  testing::WriteFile(dir / "Sub/locked.mes", "x");
  ASSERT_EQ(::chmod((dir / "Sub/locked.mes").c_str(), 0444), 0);
  testing::MakeDirs(dir / "Sub/x.ptr");
  HostFileSystem files;
  Disk disk{&files, {}};
  MapDrive(disk, 'C', dir.path());
    struct Case {
    std::string path;
    int result;
    uint64_t size;
  };
  const Case cases[] = {
      {dir / "Sub/CHAT.LIN", kOk, 5},       {dir / "Sub/CHAT.LIN", kOk, 5},
      {dir / "sub/chat.lin", kOk, 5},       {"C:\\SUB\\chat.LIN", kOk, 5},
      {dir / "Sub/missing.lin", kFileNotFound, 0},
      {dir / "Missing/chat.lin", kPathNotFound, 0},
      {dir / "Sub/locked.mes", kAccessDenied, 0},
      {dir / "Sub/x.ptr", kAccessDenied, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    File f;
    EXPECT_EQ(OpenReadWriteIn(disk, c.path, f), c.result);
    EXPECT_EQ(f.sizeAtOpen, c.size);
    Close(f);
  }
  EXPECT_NE(files.KeptDirectories(), 0u);

  // Without the size: a read-only file is still refused, a file found
  // writable before is opened without a second look.
  File f;
  EXPECT_EQ(OpenReadWriteIn(disk, dir / "Sub/locked.mes", f, false), kAccessDenied);
  ASSERT_EQ(OpenReadWriteIn(disk, dir / "Sub/CHAT.LIN", f, false), kOk);
  EXPECT_EQ(f.sizeAtOpen, 0u);
  char buf[5];
  EXPECT_EQ(ReadExact(f, buf, sizeof buf), kOk);
  Close(f);

  // A directory removed and made again while the run goes on: its new
  // files are the ones opened.
  std::filesystem::remove_all(dir / "Sub");
  testing::WriteFile(dir / "Sub/CHAT.LIN", "new lines");
  ASSERT_EQ(OpenReadWriteIn(disk, dir / "Sub/CHAT.LIN", f), kOk);
  EXPECT_EQ(f.sizeAtOpen, 9u);
  Close(f);
  files.ForgetDirectories();
  EXPECT_EQ(files.KeptDirectories(), 0u);
}

// Board files named from the current directory (a stem such as
// msg/chat or ../msg/chat) are opened through a kept directory too, and a
// change of the current directory makes the same name find the files there.
TEST(FileOpen, ARelativeKeptDirectoryFollowsTheCurrentDirectory) {
  TempDir dir;
  testing::WriteFile(dir / "one/msg/CHAT.LIN", "first");
  testing::WriteFile(dir / "two/msg/CHAT.LIN", "second!");
  testing::WriteFile(dir / "two/TOP.LIN", "top");
  HostFileSystem files;
  Disk disk{&files, {}};
  const std::string cwd = files.CurrentDirectory();
  struct Back {
    std::string to;
    ~Back() { (void)::chdir(to.c_str()); }
  } back{cwd};
  ASSERT_EQ(ChangeDirectory(disk, dir / "one"), kOk);
  File f;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(OpenReadWriteIn(disk, "msg/CHAT.LIN", f), kOk);
    EXPECT_EQ(f.sizeAtOpen, 5u);
    Close(f);
  }
  EXPECT_EQ(files.KeptDirectories(), 1u);
  ASSERT_EQ(ChangeDirectory(disk, dir / "two/msg"), kOk);
  EXPECT_EQ(files.KeptDirectories(), 0u);
  ASSERT_EQ(OpenReadWriteIn(disk, "../msg/CHAT.LIN", f), kOk);
  EXPECT_EQ(f.sizeAtOpen, 7u);
  Close(f);
  ASSERT_EQ(OpenReadWriteIn(disk, "CHAT.LIN", f, false), kOk);  // in the current directory
  Close(f);
  ASSERT_EQ(OpenReadWriteIn(disk, "../TOP.LIN", f), kOk);
  EXPECT_EQ(f.sizeAtOpen, 3u);
  Close(f);
  EXPECT_EQ(OpenReadWriteIn(disk, "missing.lin", f), kFileNotFound);
  EXPECT_EQ(files.KeptDirectories(), 3u);
  ASSERT_EQ(ChangeDirectory(disk, dir / "one/msg"), kOk);
  ASSERT_EQ(OpenReadWriteIn(disk, "CHAT.LIN", f), kOk);
  EXPECT_EQ(f.sizeAtOpen, 5u);
  Close(f);
  // A kept absolute directory stays.
  ASSERT_EQ(OpenReadWriteIn(disk, dir / "two/TOP.LIN", f), kOk);
  Close(f);
  ASSERT_EQ(ChangeDirectory(disk, cwd), kOk);
  EXPECT_EQ(files.KeptDirectories(), 1u);
  files.ForgetDirectories();
  EXPECT_EQ(files.KeptDirectories(), 0u);
}

// A board file closed by the program stays open for its next opening, which
// takes it only while its name still names it: what another program wrote
// since is seen, a file put in its place or removed is found as a full
// open finds it, and a second opening while it is open gets a file of its own.
TEST(FileOpen, AKeptFileIsTakenAgainOnlyWhileItsNameNamesIt) {
  TempDir dir;
  testing::WriteFile(dir / "Sub/CHAT.LIN", "lines");
  HostFileSystem files;
  Disk disk{&files, {}};
  auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
  File f, g;
  ASSERT_EQ(OpenReadWriteIn(disk, dir / "Sub/CHAT.LIN", f), kOk);
  const int kept = f.handle;
  EXPECT_EQ(Close(f), kOk);
  EXPECT_TRUE(isOpen(kept));
  EXPECT_EQ(files.KeptFiles(), 1u);

  testing::WriteFile(dir / "Sub/CHAT.LIN", "more lines");  // the same file, written again
  ASSERT_EQ(OpenReadWriteIn(disk, dir / "Sub/CHAT.LIN", f), kOk);
  EXPECT_EQ(f.handle, kept);
  EXPECT_EQ(f.sizeAtOpen, 10u);
  ASSERT_EQ(OpenReadWriteIn(disk, dir / "Sub/CHAT.LIN", g), kOk);  // open twice at once
  EXPECT_NE(g.handle, kept);
  const int second = g.handle;
  File none;
  CloseAll(f, g, none);
  EXPECT_TRUE(isOpen(kept));
  EXPECT_FALSE(isOpen(second));

  // Another file put in its place, then a directory.
  testing::WriteFile(dir / "Sub/new.lin", "replaced");
  ASSERT_EQ(::rename((dir / "Sub/new.lin").c_str(), (dir / "Sub/CHAT.LIN").c_str()), 0);
  ASSERT_EQ(OpenReadWriteIn(disk, dir / "Sub/CHAT.LIN", f), kOk);
  EXPECT_EQ(f.sizeAtOpen, 8u);
  char buf[8];
  ASSERT_EQ(ReadExact(f, buf, sizeof buf), kOk);
  EXPECT_EQ(std::string(buf, 8), "replaced");
  Close(f);
  EXPECT_EQ(files.KeptFiles(), 1u);
  ASSERT_EQ(::unlink((dir / "Sub/CHAT.LIN").c_str()), 0);
  EXPECT_EQ(OpenReadWriteIn(disk, dir / "Sub/CHAT.LIN", f), kFileNotFound);
  EXPECT_EQ(files.KeptFiles(), 0u);
  testing::MakeDirs(dir / "Sub/CHAT.LIN");
  EXPECT_EQ(OpenReadWriteIn(disk, dir / "Sub/CHAT.LIN", f), kAccessDenied);
  ::rmdir((dir / "Sub/CHAT.LIN").c_str());

  // A file written again under a name known to be writable is still
  // looked at: a read-only one is refused.
  testing::WriteFile(dir / "Sub/CHAT.LIN", "x");
  ASSERT_EQ(OpenReadWriteIn(disk, dir / "Sub/CHAT.LIN", f), kOk);
  const int last = f.handle;
  Close(f);
  ::unlink((dir / "Sub/CHAT.LIN").c_str());
  testing::WriteFile(dir / "Sub/CHAT.LIN", "y");
  ASSERT_EQ(::chmod((dir / "Sub/CHAT.LIN").c_str(), 0444), 0);
  EXPECT_EQ(OpenReadWriteIn(disk, dir / "Sub/CHAT.LIN", f), kAccessDenied);
  EXPECT_FALSE(isOpen(last));
  files.ForgetDirectories();
  EXPECT_EQ(files.KeptFiles(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Kept files never take a descriptor that another open needs.
TEST(FileOpen, KeptFilesMakeRoomForOtherFiles) {
  // The sanitizers' checks of a call themselves need a descriptor.
  if (kSanitized) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  TempDir dir;
  for (int i = 0; i < 12; ++i) testing::WriteFile(dir / ("B" + std::to_string(i) + ".mes"), "x");
  testing::WriteFile(dir / "other", "x");
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  low.rlim_cur = testing::OpenDescriptors() + 24;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  struct Restore {
    rlimit to;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &to); }
  } restore{before};
  // How many files can be open at once.
  auto capacity = [&](Disk& disk) {
    std::vector<File> open(64);
    std::size_t n = 0;
    while (n < open.size() && OpenReadOnly(disk, dir / "other", open[n]) == kOk) ++n;
    return n;
  };
  HostFileSystem plain;
  Disk plainDisk{&plain, {}};
  const std::size_t all = capacity(plainDisk);
  HostFileSystem files;
  Disk disk{&files, {}};
  for (int i = 0; i < 12; ++i) {
    File f;
    ASSERT_EQ(OpenReadWriteIn(disk, dir / ("B" + std::to_string(i) + ".mes"), f), kOk);
  }
  EXPECT_GT(files.KeptFiles(), 0u);
  EXPECT_LE(files.KeptFiles(), low.rlim_cur / 4);
  EXPECT_EQ(capacity(disk), all - files.KeptDirectories());
  EXPECT_EQ(files.KeptFiles(), 0u);
}

// A board's three files are closed together; a descriptor that lies
// between them and is not theirs stays open.
TEST(FileOpen, ClosingThreeFilesTogetherClosesOnlyThem) {
  TempDir dir;
  for (const char* name : {"a", "b", "c", "d"}) testing::WriteFile(dir / name, "x");
  HostFileSystem files;
  Disk disk{&files, {}};
  auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
  for (bool gap : {false, true}) {
    SCOPED_TRACE(gap ? "with a foreign descriptor between them" : "side by side");
    File a, b, other, c;
    ASSERT_EQ(OpenReadOnly(disk, dir / "a", a), kOk);
    ASSERT_EQ(OpenReadOnly(disk, dir / "b", b), kOk);
    if (gap) {
      ASSERT_EQ(OpenReadOnly(disk, dir / "d", other), kOk);
    }
    ASSERT_EQ(OpenReadOnly(disk, dir / "c", c), kOk);
    const int fds[] = {a.handle, b.handle, c.handle};
    CloseAll(c, a, b);
    for (int fd : fds) EXPECT_FALSE(isOpen(fd)) << fd;
    EXPECT_FALSE(IsOpen(a) || IsOpen(b) || IsOpen(c));
    if (gap) {
      EXPECT_TRUE(isOpen(other.handle));
    }
    Close(other);
  }
  File none, one, also;
  ASSERT_EQ(OpenReadOnly(disk, dir / "a", one), kOk);
  const int fd = one.handle;
  CloseAll(none, one, also);  // files that are not open are passed over
  EXPECT_FALSE(isOpen(fd));
}

TEST(FileOpen, CreatingAnExistingFileUnderAnotherSpellingReplacesIt) {
  TempDir dir;
  testing::WriteFile(dir / "OUT.PKT", "old");
  HostFileSystem files;
  Disk disk{&files, {}};
  File f;
  ASSERT_EQ(CreateFile(disk, dir / "out.pkt", f), kOk);
  ASSERT_EQ(WriteAll(f, "new", 3), kOk);
  Close(f);
  EXPECT_EQ(testing::ReadFile(dir / "OUT.PKT"), "new");
  EXPECT_EQ(FindEntries(disk, dir.path(), "*"), std::vector<std::string>{"OUT.PKT"});
}

TEST(FileOpen, PositionedReadsAndWritesLeaveThePositionAlone) {
  TempDir dir;
  testing::WriteFile(dir / "f", "0123456789");
  HostFileSystem files;
  Disk disk{&files, {}};
  File f;
  ASSERT_EQ(OpenReadWrite(disk, dir / "f", f), kOk);
  ASSERT_EQ(Seek(f, 2), kOk);
  EXPECT_EQ(WriteAt(f, 8, "ABCD", 4), kOk);  // extends the file
  char buf[3] = {};
  EXPECT_EQ(ReadAt(f, 0, buf, 3), kOk);
  EXPECT_EQ(std::string(buf, 3), "012");
  EXPECT_EQ(ReadAt(f, 11, buf, 2), kReadPastEnd);
  uint64_t pos = 0;
  EXPECT_EQ(Tell(f, pos), kOk);
  EXPECT_EQ(pos, 2u);
  Close(f);
  EXPECT_EQ(testing::ReadFile(dir / "f"), "01234567ABCD");
}

}  // namespace
}  // namespace tarnwick::platform
