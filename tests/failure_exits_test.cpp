// Every way a run can fail to do its work ends with a line that names the
// file and the cause, on the screen and on standard error, and a non-zero
// exit code; nothing it could not do is passed over as done.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/memory_file_system.h"
#include "support/bbs_tree.h"
#include "support/fixtures.h"
#include "support/memory_run.h"
#include "support/memory_tree.h"
#include "support/small_trees.h"

namespace tarnwick::testing {
namespace {

using platform::FileCall;
using platform::MemoryFileSystem;
using Fault = MemoryFileSystem::Fault;

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One echomail message for FIDO_CHAT and one netmail message for JOHN SMITH.
struct OneOfEach : UnpackTree {
  OneOfEach() {
    WriteFile(tree.Path("in/a.pkt"), PacketBytes(250, 14, 250, 1,
                                                  {UnpackTree::Message(3, "Echo"),
                                                   UnpackTree::Message(1, "Private")}));
    Take();
  }
};

TEST(FailureExits, EachFailureOfAnUnpackRunIsExplainedAndFails) {
  struct Case {
    const char* name;
    Fault fault;
    int exitCode;
    const char* line;  // on standard error
  } cases[] = {
      {"the inbound directory cannot be listed",
       Fault(FileCall::kList, 1, MemoryFileSystem::Effect::kFail, platform::kGeneralFailure, 0, "/in"),
       1, "  Error 31 reading the inbound directory "},
      {"users.bbs cannot be opened when a netmail message is routed",
       Fault(FileCall::kOpen, 2, MemoryFileSystem::Effect::kFail, platform::kTooManyOpenFiles, 0,
             "users.bbs"),
       4, "  Error 4 opening "},
      {"a board file does not close",
       Fault(FileCall::kClose, 1, MemoryFileSystem::Effect::kFail, platform::kDiskWriteError, 0,
             "chat.lin"),
       101, "  Error 101 closing "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneOfEach t;
    MemoryFileSystem files;
    t.Fresh(files, {c.fault});
    const MemoryRun r = RunInMemory(files, {"U"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.screen;
    EXPECT_TRUE(Holds(r.errors, c.line)) << r.errors;
    EXPECT_TRUE(Holds(r.screen, c.line)) << r.screen;
    // Private mail never lands in the catch-all board for want of the user file.
    StoreTree(files, t.tree.root());
    for (const TestHeader& h : t.tree.Headers(t.tree.boards[2])) EXPECT_NE(h.subject, "Private");
  }
}

TEST(FailureExits, EachFailureOfAPackRunIsExplainedAndLeavesTheMessageUnsent) {
  struct Case {
    const char* name;
    Fault fault;
    const char* line;
  } cases[] = {
      {"a header does not read",
       Fault(FileCall::kRead, 1, MemoryFileSystem::Effect::kFail, platform::kGeneralFailure, 0,
             "chat.mes"),
       "  Error 31 reading message 1 of "},
      {"a line file does not open",
       Fault(FileCall::kOpen, 1, MemoryFileSystem::Effect::kFail, platform::kFileNotFound, 0,
             "chat.lin"),
       "  Error   2 opening "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackTree t(2, 0, 0, 2);
    MemoryFileSystem files;
    t.Fresh(files, {c.fault});
    const MemoryRun r = RunInMemory(files, {"P"});
    EXPECT_EQ(r.exitCode, 1) << r.screen;
    EXPECT_TRUE(Holds(r.errors, c.line)) << r.errors;
    StoreTree(files, t.tree.root());
    EXPECT_EQ(t.tree.Pointer(t.chat, kSmallTreePacker), 0);
    for (const TestHeader& h : t.tree.Headers(t.chat)) EXPECT_EQ(h.received, 0);
    // Mended, the next run sends both.
    MemoryFileSystem again;
    CopyFiles(files, again);
    EXPECT_EQ(RunInMemory(again, {"P"}).exitCode, 0);
    StoreTree(again, t.tree.root());
    EXPECT_EQ(t.CheckMarkedAreSent(true), 2u);
  }
}

TEST(FailureExits, ABusyFlagThatCannotBeRemovedFailsTheRun) {
  PackTree t(1, 0, 0, 2);
  MemoryFileSystem files;
  t.Fresh(files, {Fault(FileCall::kRemove, 1, MemoryFileSystem::Effect::kFail,
                        platform::kAccessDenied, 0, ".bsy")});
  const MemoryRun r = RunInMemory(files, {"P"});
  EXPECT_EQ(r.exitCode, 1) << r.screen;
  EXPECT_TRUE(Holds(r.errors, "  Error 5 removing the busy flag ")) << r.errors;
}

TEST(FailureExits, AUserFileThatIsEmptyOrCutShortStops) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{184 * 2 - 1}}) {
    SCOPED_TRACE(size);
    PackTree t(1, 0, 0, 2);
    const std::string users = ReadFile(t.tree.Path("bbs/users.bbs"));
    WriteFile(t.tree.Path("bbs/users.bbs"), users.substr(0, size));
    const RunResult r = t.tree.Run({"P"});
    EXPECT_EQ(r.exitCode, 100) << r.out;
    EXPECT_TRUE(Holds(r.err, "users.bbs")) << r.err;
    EXPECT_EQ(ReadFile(t.tree.Path("bbs/users.bbs")), users.substr(0, size));  // untouched
  }
}

TEST(FailureExits, AStateThatCannotBeRewrittenSaysWhy) {
  // The state knows a packet that is gone: the run rewrites it under
  // another name, which the directory refuses.
  UnpackTree t;
  WriteFile(t.tree.Path("in/a.pkt"), PacketBytes(250, 14, 250, 1, {UnpackTree::Message(3, "A")}));
  t.Take();
  MemoryFileSystem first;
  t.Fresh(first, {});
  ASSERT_EQ(RunInMemory(first, {"U"}).exitCode, 0);
  first.Remove(t.tree.Path("in/a.pkt"));
  MemoryFileSystem files;
  CopyFiles(first, files);
  files.faults = {Fault(FileCall::kOpen, 1, MemoryFileSystem::Effect::kFail, platform::kAccessDenied,
                        0, "tarnwick.new")};
  const MemoryRun r = RunInMemory(files, {"U"});
  EXPECT_EQ(r.exitCode, 5) << r.screen;
  EXPECT_TRUE(Holds(r.errors, "  Error 5 making ")) << r.errors;
  EXPECT_TRUE(Holds(r.errors, "tarnwick.new")) << r.errors;
}

// A state file that is not whole stops every run that would use it, before
// it touches anything: read as "nothing unpacked yet", it would have every
// packet in the inbound imported again. Only a run that ended without
// closing the file may leave a torn end, which the next run drops.
TEST(FailureExits, ADamagedStateFileStopsTheRunTouchingNothing) {
  OneOfEach t;
  MemoryFileSystem first;
  t.Fresh(first, {});
  ASSERT_EQ(RunInMemory(first, {"U"}).exitCode, 0);
  const std::string statePath = t.tree.Path("bbs/tarnwick.sta");
  const std::string state = BytesOf(first, statePath);
  const std::size_t logAt = 16928;
  ASSERT_GT(state.size(), logAt + 98);
  std::string flipped = state;
  flipped[logAt + 20] ^= 0x40;
  std::string openMarked = state;
  openMarked[14] = 1;
  openMarked[15] = static_cast<char>(0xFE);
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;  // empty: the run goes on
  } cases[] = {
      {"cut by a byte", state.substr(0, state.size() - 1), "it ends inside a record"},
      {"a bad byte in a record", flipped, "record 1 of its log fails its check"},
      {"a header that is not one", "TWSX" + state.substr(4), "its header is not that of a state file"},
      {"a run left it open with a torn record", openMarked + std::string(40, 'x'), ""},
      {"a run left it open, a bad record before a good one",
       openMarked.substr(0, logAt) + flipped.substr(logAt, 98) + state.substr(logAt), 
       "record 1 of its log fails its check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* mode : {"U", "P", "S"}) {
      SCOPED_TRACE(mode);
      MemoryFileSystem files;
      CopyFiles(first, files);
      files.AddFile(statePath, c.bytes);
      const std::string chat = BytesOf(files, t.tree.boards[0].stem + ".mes");
      const std::string users = BytesOf(files, t.tree.Path("bbs/users.bbs"));
      const MemoryRun r = RunInMemory(files, {mode});
      if (*c.why == 0) {
        EXPECT_EQ(r.exitCode, 0) << r.screen << r.errors;
        EXPECT_EQ(BytesOf(files, t.tree.boards[0].stem + ".mes"), chat);  // nothing twice
        continue;
      }
      EXPECT_EQ(r.exitCode, 1) << r.screen;
      EXPECT_TRUE(Holds(r.errors, "  ERROR: the state file " + statePath + " is damaged (" +
                                      c.why + "); Tarnwick halts!"))
          << r.errors;
      EXPECT_EQ(BytesOf(files, statePath), c.bytes);
      EXPECT_EQ(BytesOf(files, t.tree.boards[0].stem + ".mes"), chat);
      EXPECT_EQ(BytesOf(files, t.tree.Path("bbs/users.bbs")), users);
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing
