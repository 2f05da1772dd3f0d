// The two file systems: the in-memory one must answer the program's file
// services as the host does, so that a run in memory behaves as a run on
// disk; its faults must strike exactly the call they name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/files.h"
#include "platform/host_file_system.h"
#include "platform/memory_file_system.h"
#include "support/bbs_tree.h"
#include "support/memory_tree.h"

namespace tarnwick::platform {
namespace {

using testing::TempDir;

// Runs the same file services on a disk and returns what each answered,
// one text per call.
std::vector<std::string> Exercise(const Disk& disk, const std::string& dir) {
  std::vector<std::string> out;
  auto open = [&](const char* what, int (*fn)(const Disk&, std::string_view, File&),
                  const std::string& path) {
    File f;
    const int err = fn(disk, path, f);
    out.push_back(std::string(what) + " " + path + " -> " + std::to_string(err) + " size " +
                  std::to_string(f.sizeAtOpen));
    return f;
  };
  for (const std::string& p :
       {dir + "/Sub/CHAT.LIN", dir + "/sub/chat.lin", std::string("C:\\SUB\\chat.LIN"),
        dir + "/Sub/missing.lin", dir + "/Missing/chat.lin", dir + "/Sub/locked.mes",
        dir + "/Sub/x.ptr", dir + "/file/below", dir + "/Sub/"}) {
    open("rw", OpenReadWrite, p);
    open("ro", OpenReadOnly, p);
  }
  {
    File kept;
    out.push_back("kept " + std::to_string(OpenReadWrite(disk, dir + "/SUB/Chat.Lin", kept)));
    out.push_back("kept again " +
                  std::to_string(OpenReadWrite(disk, dir + "/Sub/CHAT.LIN", kept)));
    char buf[8] = {};
    std::size_t got = 0;
    const int err = ReadSomeAt(kept, 2, buf, 7, got);
    out.push_back("read " + std::to_string(err) + " " + buf);
  }
  {
    File f = open("create", CreateFile, dir + "/sub/New.txt");
    out.push_back("write " + std::to_string(WriteAt(f, 3, "abc", 3)));
    out.push_back("flush " + std::to_string(Flush(f)) + (IsOpen(f) ? " open" : " closed"));
    uint64_t size = 0;
    const int err = FileSize(f, size);
    out.push_back("size " + std::to_string(err) + " " + std::to_string(size));
    out.push_back("truncate " + std::to_string(Truncate(f, 4)));
    out.push_back("close " + std::to_string(Close(f)));
    out.push_back("flush closed " + std::to_string(Flush(f)));
  }
  open("create", CreateFile, dir + "/Missing/x");
  open("create again", CreateFile, dir + "/SUB/new.TXT");  // the existing file, emptied
  for (const char* pattern : {"*.LIN", "*", "n*"}) {
    std::string names;
    for (const std::string& n : FindEntries(disk, dir + "/sub", pattern)) names += n + ",";
    out.push_back(std::string("find ") + pattern + " " + names);
  }
  out.push_back("find missing " + std::to_string(FindEntries(disk, dir + "/none", "*").size()));
  out.push_back("remove " + std::to_string(RemoveFile(disk, dir + "/Sub/nothing")));
  out.push_back("remove dir " + std::to_string(RemoveFile(disk, dir + "/Sub/x.ptr")));
  out.push_back("remove " + std::to_string(RemoveFile(disk, dir + "/sub/NEW.TXT")));
  out.push_back(std::string("dir ") + (IsDirectory(disk, dir + "/SUB") ? "y" : "n") +
                (IsDirectory(disk, dir + "/file") ? "y" : "n") +
                (IsDirectory(disk, dir + "/none") ? "y" : "n"));
  out.push_back(std::string("exists ") + (FileExists(disk, dir + "/FILE") ? "y" : "n") +
                (FileExists(disk, dir + "/Sub") ? "y" : "n"));
  for (const std::string& log : {dir + "/Sub/t.log", dir + "/Sub/T.LOG", dir + "/none/t.log"}) {
    bool createFailed = false;
    const int err = AppendLine(disk, log, "line", createFailed);
    out.push_back("log " + std::to_string(err) + (createFailed ? " create failed" : ""));
  }
  TextReader text;
  const int textErr = OpenText(disk, dir + "/sub/t.log", text);
  const std::string first = ReadLine(text, 80);
  out.push_back("text " + std::to_string(textErr) + " " + first + "|" + text.data);
  for (const std::string& to : {dir + "/sub", dir + "/file", dir + "/none"})
    out.push_back("cd " + std::to_string(ChangeDirectory(disk, to)));
  out.push_back("cwd " + CurrentDirectory(disk));
  return out;
}

void LayOut(const std::string& dir) {
  testing::WriteFile(dir + "/Sub/CHAT.LIN", "lines of text");
  testing::WriteFile(dir + "/Sub/locked.mes", "x");
  ASSERT_EQ(::chmod((dir + "/Sub/locked.mes").c_str(), 0444), 0);
  testing::MakeDirs(dir + "/Sub/x.ptr");
  testing::WriteFile(dir + "/file", "f");
}

TEST(FileSystems, MemoryAnswersAsTheHostDoes) {
  TempDir hostDir, memDir;
  LayOut(hostDir.path());
  LayOut(memDir.path());
  HostFileSystem host;
  const std::string cwd = host.CurrentDirectory();
  Disk onHost{&host, {}};
  MapDrive(onHost, 'C', hostDir.path());
  std::vector<std::string> hostAnswers = Exercise(onHost, hostDir.path());
  ASSERT_EQ(host.ChangeDirectory(cwd), kOk);

  MemoryFileSystem mem;
  testing::LoadTree(mem, memDir.path());
  Disk inMemory{&mem, {}};
  MapDrive(inMemory, 'C', memDir.path());
  std::vector<std::string> memAnswers = Exercise(inMemory, memDir.path());
  EXPECT_EQ(mem.OpenFiles(), 0u);

  // The answers name their own directory; the rest must be the same.
  for (std::string& a : memAnswers)
    for (std::size_t at; (at = a.find(memDir.path())) != std::string::npos;)
      a.replace(at, memDir.path().size(), hostDir.path());
  ASSERT_EQ(hostAnswers.size(), memAnswers.size());
  for (std::size_t i = 0; i < hostAnswers.size(); ++i) EXPECT_EQ(memAnswers[i], hostAnswers[i]);

  // And what the answers are.
  const std::string d = hostDir.path();
  EXPECT_EQ(hostAnswers[0], "rw " + d + "/Sub/CHAT.LIN -> 0 size 13");
  EXPECT_EQ(hostAnswers[2], "rw " + d + "/sub/chat.lin -> 0 size 13");
  EXPECT_EQ(hostAnswers[6], "rw " + d + "/Sub/missing.lin -> 2 size 0");
  EXPECT_EQ(hostAnswers[8], "rw " + d + "/Missing/chat.lin -> 3 size 0");
  EXPECT_EQ(hostAnswers[10], "rw " + d + "/Sub/locked.mes -> 5 size 0");
  EXPECT_EQ(hostAnswers[11], "ro " + d + "/Sub/locked.mes -> 0 size 1");
  EXPECT_EQ(hostAnswers[13], "ro " + d + "/Sub/x.ptr -> 5 size 0");
}

TEST(FileSystems, MemoryNormalisesPaths) {
  MemoryFileSystem mem;
  mem.currentDirectory = "/x/y";
  for (const char* normal : {"/", "/a", "/a/b.c", "/a/..b/.c"})
    EXPECT_EQ(mem.Normalise(normal), normal);
  EXPECT_EQ(mem.Normalise("/a//b/"), "/a/b");
  EXPECT_EQ(mem.Normalise("/a/./b/../c"), "/a/c");
  EXPECT_EQ(mem.Normalise("/a/b/."), "/a/b");
  EXPECT_EQ(mem.Normalise("/.."), "/");
  EXPECT_EQ(mem.Normalise("b"), "/x/y/b");
  EXPECT_EQ(mem.Normalise("../b"), "/x/b");
  EXPECT_EQ(mem.Normalise(""), "/x/y");
}

// A small file system with one file, for the faults.
struct FaultFixture : ::testing::Test {
  MemoryFileSystem mem;
  Disk disk{&mem, {}};
  FaultFixture() { mem.AddFile("/d/f", "0123456789"); }
  std::string Bytes() { return mem.Find("/d/f")->bytes; }
};

TEST_F(FaultFixture, AFaultStrikesTheNthCallOfItsKindOnly) {
  mem.faults.push_back({FileCall::kWrite, 2, MemoryFileSystem::Effect::kFail, kDiskWriteError, 0});
  File f;
  ASSERT_EQ(OpenReadWrite(disk, "/d/f", f), kOk);
  EXPECT_EQ(WriteAt(f, 0, "A", 1), kOk);
  EXPECT_EQ(WriteAt(f, 1, "B", 1), kDiskWriteError);  // nothing of it reaches the file
  EXPECT_EQ(WriteAt(f, 2, "C", 1), kOk);
  EXPECT_EQ(Bytes(), "A1C3456789");
  EXPECT_EQ(mem.Calls(FileCall::kWrite), 3);
  EXPECT_EQ(mem.Calls(FileCall::kOpen), 1);
}

TEST_F(FaultFixture, AShortWriteLeavesItsFirstBytes) {
  mem.faults.push_back(
      {FileCall::kWrite, 1, MemoryFileSystem::Effect::kShortWrite, kDiskWriteError, 2});
  File f;
  ASSERT_EQ(OpenReadWrite(disk, "/d/f", f), kOk);
  EXPECT_EQ(WriteAt(f, 8, "WXYZ", 4), kDiskWriteError);
  EXPECT_EQ(Bytes(), "01234567WX");
}

TEST_F(FaultFixture, ACrashEndsEverythingAfterIt) {
  mem.faults.push_back({FileCall::kWrite, 1, MemoryFileSystem::Effect::kCrash, 0, 3});
  File f;
  ASSERT_EQ(OpenReadWrite(disk, "/d/f", f), kOk);
  EXPECT_THROW(WriteAt(f, 0, "ABCDE", 5), SimulatedCrash);  // torn: three bytes reached it
  EXPECT_TRUE(mem.crashed());
  EXPECT_NE(WriteAt(f, 0, "Z", 1), kOk);
  File g;
  EXPECT_NE(CreateFile(disk, "/d/g", g), kOk);
  EXPECT_EQ(Bytes(), "ABC3456789");
  EXPECT_EQ(mem.Find("/d/g"), nullptr);

  // A crash that strikes a quiet close (in a destructor) cannot unwind:
  // the calls after it fail all the same.
  MemoryFileSystem other;
  other.AddFile("/x", "x");
  other.faults.push_back({FileCall::kClose, 1, MemoryFileSystem::Effect::kCrash, 0, 0});
  Disk d{&other, {}};
  {
    File h;
    ASSERT_EQ(OpenReadOnly(d, "/x", h), kOk);
  }
  EXPECT_TRUE(other.crashed());
  File h;
  EXPECT_NE(OpenReadOnly(d, "/x", h), kOk);
}

TEST_F(FaultFixture, APowerFailureKeepsWhatWasSyncedAndAnOrderedPartOfTheRest) {
  using Kept = MemoryFileSystem::Kept;
  struct Case {
    const char* name;
    Kept kept;
    const char* file;     // /d/f afterwards
    const char* created;  // /d/g afterwards
  } cases[] = {
      {"nothing unsynced kept", {0, 0}, "A123456789", ""},
      {"the first change kept", {1, 0}, "A1234", "new"},
      {"the cut and a byte of the write after it", {1, 1}, "A1234X", "new"},
      {"everything kept", {9, 0}, "A1234XY", "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem m;
    m.AddFile("/d/f", "0123456789");
    Disk d{&m, {}};
    File f, g;
    ASSERT_EQ(OpenReadWrite(d, "/d/f", f), kOk);
    ASSERT_EQ(WriteAt(f, 0, "A", 1), kOk);
    ASSERT_EQ(Sync(f), kOk);  // durable from here on
    ASSERT_EQ(Truncate(f, 5), kOk);
    ASSERT_EQ(WriteAt(f, 5, "XY", 2), kOk);
    ASSERT_EQ(CreateFile(d, "/d/g", g), kOk);
    ASSERT_EQ(WriteAt(g, 0, "new", 3), kOk);
    m.LosePower([&](const std::string& path, std::size_t changes) {
      EXPECT_EQ(changes, path == "/d/f" ? 2u : 1u) << path;
      if (path == "/d/g") return c.kept.whole == 0 ? Kept{0, 0} : Kept{1, 0};
      return c.kept;
    });
    EXPECT_EQ(m.Find("/d/f")->bytes, c.file);
    ASSERT_NE(m.Find("/d/g"), nullptr);  // made files stay, with what was kept of them
    EXPECT_EQ(m.Find("/d/g")->bytes, c.created);
  }
}

TEST_F(FaultFixture, AFlushCountsAndFailsAsAClose) {
  mem.faults.push_back({FileCall::kClose, 1, MemoryFileSystem::Effect::kFail, kDiskWriteError, 0});
  File f;
  ASSERT_EQ(OpenReadWrite(disk, "/d/f", f), kOk);
  EXPECT_EQ(WriteAt(f, 0, "A", 1), kOk);
  EXPECT_EQ(Flush(f), kDiskWriteError);
  EXPECT_EQ(mem.Calls(FileCall::kClose), 1);
  EXPECT_EQ(WriteAt(f, 1, "B", 1), kOk);  // the file stays open
  EXPECT_EQ(Close(f), kOk);
  EXPECT_EQ(Bytes(), "AB23456789");
  EXPECT_EQ(mem.OpenFiles(), 0u);
}

TEST_F(FaultFixture, LocksConflictBetweenOpenFilesUntilReleased) {
  File a, b;
  ASSERT_EQ(OpenReadWrite(disk, "/d/f", a), kOk);
  ASSERT_EQ(OpenReadWrite(disk, "/d/f", b), kOk);
  EXPECT_EQ(LockRange(a, 0, 10), kOk);
  EXPECT_EQ(LockRange(a, 2, 2), kOk);  // a file does not conflict with itself
  EXPECT_EQ(LockRange(b, 9, 5), kLockViolation);
  EXPECT_EQ(UnlockRange(a, 0, 5), kOk);  // a's lock on 5..9 stays
  EXPECT_EQ(LockRange(b, 0, 5), kOk);
  EXPECT_EQ(LockRange(b, 5, 1), kLockViolation);
  Close(a);  // closing releases the rest
  EXPECT_EQ(LockRange(b, 5, 100), kOk);
}

}  // namespace
}  // namespace tarnwick::platform
