// Opening files as DOS does: any spelling of an existing name, directories
// refused, the DOS error of a missing file or directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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

// Opening for reading and writing gives the file's size, under any
// spelling, and refuses a read-only file and a directory as DOS does.
TEST(FileOpen, ReadWriteGivesTheSizeAndRefusesWhatMayNotBeWritten) {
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
      {dir / "Sub/CHAT.LIN", kOk, 5},
      {dir / "sub/chat.lin", kOk, 5},       {"C:\\SUB\\chat.LIN", kOk, 5},
      {dir / "Sub/missing.lin", kFileNotFound, 0},
      {dir / "Missing/chat.lin", kPathNotFound, 0},
      {dir / "Sub/locked.mes", kAccessDenied, 0},
      {dir / "Sub/x.ptr", kAccessDenied, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    File f;
    EXPECT_EQ(OpenReadWrite(disk, c.path, f), c.result);
    EXPECT_EQ(f.sizeAtOpen, c.size);
    Close(f);
  }
}

// A file held open while another program works on the disk: its name still
// names it while it is written again in place, and no longer once a file
// was put in its place, it was removed, its directory was made again, or
// the current directory changed under a relative name.
TEST(FileOpen, AFileHeldOpenIsStillNamedOnlyWhileItsNameNamesIt) {
  TempDir dir;
  HostFileSystem files;
  Disk disk{&files, {}};
  const std::string cwd = files.CurrentDirectory();
  struct Back {
    std::string to;
    ~Back() { (void)::chdir(to.c_str()); }
  } back{cwd};
  struct Case {
    const char* what;
    std::function<void()> change;
    bool same;
    uint64_t size;  // the size StillNamed gives when `same`
  };
  const std::string path = dir / "Sub/CHAT.LIN";
  const Case cases[] = {
      {"nothing changed", [] {}, true, 5},
      {"written again in place", [&] { testing::WriteFile(path, "more lines"); }, true, 10},
      {"another file renamed over it",
       [&] {
         testing::WriteFile(dir / "Sub/new.lin", "replaced");
         ASSERT_EQ(::rename((dir / "Sub/new.lin").c_str(), path.c_str()), 0);
       },
       false, 0},
      {"removed", [&] { ASSERT_EQ(::unlink(path.c_str()), 0); }, false, 0},
      {"its directory made again",
       [&] {
         std::filesystem::remove_all(dir / "Sub");
         testing::WriteFile(path, "new lines");
       },
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFile(path, "lines");
    File f;
    ASSERT_EQ(OpenReadWrite(disk, path, f), kOk);
    c.change();
    bool same = !c.same;
    EXPECT_EQ(StillNamed(f, same), kOk);
    EXPECT_EQ(same, c.same);
    if (c.same) {
      EXPECT_EQ(f.sizeAtOpen, c.size);
    }
    Close(f);
  }

  // A relative name, and the current directory changed.
  testing::WriteFile(dir / "one/msg/CHAT.LIN", "first");
  testing::WriteFile(dir / "two/msg/CHAT.LIN", "second!");
  ASSERT_EQ(ChangeDirectory(disk, dir / "one"), kOk);
  File f;
  ASSERT_EQ(OpenReadWrite(disk, "msg/CHAT.LIN", f), kOk);
  bool same = false;
  EXPECT_EQ(StillNamed(f, same), kOk);
  EXPECT_TRUE(same);
  ASSERT_EQ(ChangeDirectory(disk, dir / "two"), kOk);
  EXPECT_EQ(StillNamed(f, same), kOk);
  EXPECT_FALSE(same);
  Close(f);
  EXPECT_EQ(StillNamed(f, same), kFileNotOpen);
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
  EXPECT_EQ(f.position, 2u);
  Close(f);
  EXPECT_EQ(testing::ReadFile(dir / "f"), "01234567ABCD");
}

}  // namespace
}  // namespace tarnwick::platform
