// Runs of the program in memory in which one file call fails: at every
// write of a small pack run and of a small unpack run, the run must end
// with an error, leave every packet complete, every header pointing at
// lines that were written, and no message marked received that is not in
// its packets; a second run must then do the rest. A failing close of an
// outbound packet ends the run with its error.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/memory_file_system.h"
#include "run/run_context.h"
#include "support/bbs_tree.h"
#include "support/fake_services.h"
#include "support/fixtures.h"
#include "support/invariants.h"
#include "support/memory_run.h"
#include "support/memory_tree.h"
#include "support/small_trees.h"

namespace tarnwick::testing {
namespace {

using platform::FileCall;
using platform::MemoryFileSystem;


// ---- Pack.

// The small pack tree of the fault tests.
struct PackCase : PackTree {
  PackCase() : PackTree(3, 2, 2, 4) {}
};

// The effects a fault may have on a write.
struct WriteFault {
  const char* name;
  MemoryFileSystem::Effect effect;
  std::size_t bytes;
};
const WriteFault kWriteFaults[] = {
    {"fails", MemoryFileSystem::Effect::kFail, 0},
    {"writes short", MemoryFileSystem::Effect::kShortWrite, 5},
};

// Makes every write of a clean run of `mode` fail in turn, and shortens it
// in turn: each run must end with an error, its files closed, and leave
// what `check` accepts; a second run must then do the rest (`check` then
// returns `whole`). The clean run makes more than `leastWrites` writes.
template <typename Check>
void FailAtEveryWrite(const Snapshot& t, const std::string& mode, int leastWrites, Check check,
                      std::size_t whole) {
  MemoryFileSystem clean;
  t.Fresh(clean, {});
  ASSERT_EQ(RunInMemory(clean, {mode}).exitCode, 0);
  const int writes = clean.Calls(FileCall::kWrite);
  ASSERT_GT(writes, leastWrites);

  for (const WriteFault& kind : kWriteFaults) {
    for (int k = 1; k <= writes; ++k) {
      SCOPED_TRACE(std::string("write ") + std::to_string(k) + " " + kind.name);
      MemoryFileSystem files;
      t.Fresh(files, {{FileCall::kWrite, k, kind.effect, platform::kDiskWriteError, kind.bytes}});
      const MemoryRun failed = RunInMemory(files, {mode});
      EXPECT_NE(failed.exitCode, 0) << failed.screen;
      EXPECT_EQ(files.OpenFiles(), 0u);
      StoreTree(files, t.tree.root());
      check();

      MemoryFileSystem again;
      CopyFiles(files, again);
      const MemoryRun rest = RunInMemory(again, {mode});
      EXPECT_EQ(rest.exitCode, 0) << rest.screen;
      StoreTree(again, t.tree.root());
      EXPECT_EQ(check(), whole);
    }
  }
}

TEST(FaultInjection, PackFailingAtEveryWrite) {
  PackCase t;
  FailAtEveryWrite(t, "P", 20, [&t] { return t.CheckMarkedAreSent(); }, t.messages);
}

TEST(FaultInjection, AFailingCloseOfAPacketEndsTheRunWithItsError) {
  PackCase t;
  for (int nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    MemoryFileSystem files;
    t.Fresh(files, {{FileCall::kClose, nth, MemoryFileSystem::Effect::kFail,
                     platform::kDiskWriteError, 0, ".out"}});
    const MemoryRun r = RunInMemory(files, {"P"});
    EXPECT_EQ(r.exitCode, platform::kDiskWriteError) << r.screen;
    EXPECT_EQ(files.OpenFiles(), 0u);
    StoreTree(files, t.tree.root());
    // The message whose packet failed to close is not marked.
    EXPECT_EQ(t.CheckMarkedAreSent(), 0u);
    EXPECT_NE(r.screen.find("Tarnwick Done."), std::string::npos);
  }
}

// The packets stay open from one message to the next: a close (or what a
// close would report, asked after every message) that fails anywhere in
// the run ends it with its error, every message marked is in all its
// packets, and the next run sends the rest once.
TEST(FaultInjection, AFailingCloseOfAPacketAtAnyMessageLeavesEveryMarkedMessageSent) {
  PackCase t;
  MemoryFileSystem clean;
  t.Fresh(clean, {{FileCall::kClose, 1 << 30, MemoryFileSystem::Effect::kFail,
                   platform::kDiskWriteError, 0, ".out"}});
  ASSERT_EQ(RunInMemory(clean, {"P"}).exitCode, 0);
  const int closes = clean.faults[0].seen;
  ASSERT_GT(closes, static_cast<int>(t.messages));
  std::set<std::size_t> marked;
  for (int nth = 1; nth <= closes; ++nth) {
    SCOPED_TRACE(nth);
    MemoryFileSystem files;
    t.Fresh(files, {{FileCall::kClose, nth, MemoryFileSystem::Effect::kFail,
                     platform::kDiskWriteError, 0, ".out"}});
    const MemoryRun r = RunInMemory(files, {"P"});
    EXPECT_EQ(r.exitCode, platform::kDiskWriteError) << r.screen;
    EXPECT_EQ(files.OpenFiles(), 0u);
    StoreTree(files, t.tree.root());
    marked.insert(t.CheckMarkedAreSent());

    MemoryFileSystem again;
    CopyFiles(files, again);
    const MemoryRun rest = RunInMemory(again, {"P"});
    EXPECT_EQ(rest.exitCode, 0) << rest.screen;
    StoreTree(again, t.tree.root());
    EXPECT_EQ(t.CheckMarkedAreSent(), t.messages);
  }
  // The failure struck in every message (and after the last one, where it
  // leaves none marked: the next run takes the copies back and sends them
  // again).
  EXPECT_EQ(marked.size(), t.messages);
}

// ---- Unpack.

// Echo boards, netmail and the DUMP area with parts of at most 12 lines;
// the inbound packet holds short and long (split) messages of each kind.
struct UnpackCase : UnpackTree {
  std::size_t messages = 6;

  UnpackCase() {
    std::vector<TestPackedMessage> packed;
    for (int i = 1; i <= 6; ++i) packed.push_back(Message(i, "Message " + std::to_string(i)));
    WriteFile(tree.Path("in/mail.pkt"), PacketBytes(250, 14, 250, 1, packed));
    Take();
  }

  // Every header points at lines that were written, the first part of each
  // message at its own first lines, every chain stays inside its board.
  // Returns how many distinct messages the boards hold.
  std::size_t CheckBoards() const {
    std::size_t stored = 0;
    for (const TestBoard& b : tree.boards) {
      SCOPED_TRACE(b.name);
      EXPECT_EQ(CheckBoard(b.stem), "");
      const std::vector<std::string> lines = tree.LineTexts(b);
      std::set<std::string> subjects;
      for (const TestHeader& h : tree.Headers(b)) {
        subjects.insert(h.subject);
        if (h.replyTo != 0 || h.lastLine >= lines.size() || h.firstLine >= h.lastLine) continue;
        EXPECT_EQ(lines[h.firstLine], "ORIGIN:250/14 ");
        EXPECT_EQ(lines[h.firstLine + 1u], "Body of " + h.subject);
      }
      stored += subjects.size();
    }
    return stored;
  }
};

TEST(FaultInjection, UnpackFailingAtEveryWrite) {
  UnpackCase t;
  FailAtEveryWrite(t, "U", 15, [&t] { return t.CheckBoards(); }, t.messages);
}

// A packet that cannot be read on: the messages before the failed read are
// stored, the rest of the packet waits, the run says so and ends with 1;
// the next run reads on from there and stores every message once.
TEST(FaultInjection, APacketThatCannotBeReadOnIsReadOnByTheNextRun) {
  Snapshot t;
  TestBoard chat = t.tree.AddBoard(1, "chat");
  t.tree.WriteBoardList();
  t.tree.WriteUsers({{"SYSOP", "x"}, {"Tarnwick", "secret"}});
  t.tree.WriteSetup({"AREA 1 FIDO_CHAT 250/14"});
  std::vector<TestPackedMessage> packed;
  for (int i = 0; i < 80; ++i) {
    TestPackedMessage m;
    m.subject = "Message " + std::to_string(i);
    m.text = "AREA:FIDO_CHAT\r" + TextLines(25, "text");  // about 1.6 KB: two fills of the buffer
    packed.push_back(m);
  }
  WriteFile(t.tree.Path("in/big.pkt"), PacketBytes(250, 14, 250, 1, packed));
  t.Take();
  // The first read of the packet tells it from others; the next three look
  // over the whole packet for the boards its messages go to (a failure
  // there only has the packet read again); then the reading that stores
  // the messages fills the buffer: the second fill, the sixth read, fails.
  MemoryFileSystem files;
  t.Fresh(files, {{FileCall::kRead, 6, MemoryFileSystem::Effect::kFail, platform::kAccessDenied, 0,
                   "/in/big.pkt"}});
  const MemoryRun failed = RunInMemory(files, {"U"});
  EXPECT_EQ(failed.exitCode, 1) << failed.screen;
  EXPECT_NE(failed.screen.find("  Error   5 reading PF " + t.tree.Path("in/big.pkt") +
                               "; the rest of the packet file NOT read!"),
            std::string::npos)
      << failed.screen;
  StoreTree(files, t.tree.root());
  const std::size_t before = t.tree.Headers(chat).size();
  EXPECT_GT(before, 0u);
  EXPECT_LT(before, 80u);

  MemoryFileSystem again;
  CopyFiles(files, again);
  const MemoryRun rest = RunInMemory(again, {"U"});
  EXPECT_EQ(rest.exitCode, 0) << rest.screen;
  StoreTree(again, t.tree.root());
  std::set<std::string> subjects;
  for (const TestHeader& h : t.tree.Headers(chat)) EXPECT_TRUE(subjects.insert(h.subject).second) << h.subject;
  EXPECT_EQ(subjects.size(), 80u);
  EXPECT_EQ(CheckBoard(chat.stem), "");

  // A read that fails while the packet is looked over is made again by the
  // reading that stores: every message is stored, once.
  MemoryFileSystem lookOver;
  t.Fresh(lookOver, {{FileCall::kRead, 3, MemoryFileSystem::Effect::kFail, platform::kAccessDenied,
                      0, "/in/big.pkt"}});
  const MemoryRun whole = RunInMemory(lookOver, {"U"});
  EXPECT_EQ(whole.exitCode, 0) << whole.screen;
  StoreTree(lookOver, t.tree.root());
  EXPECT_EQ(t.tree.Headers(chat).size(), 80u);
}

}  // namespace
}  // namespace tarnwick::testing
