// Runs that crash: a small run in memory is stopped at every file call it
// makes, of every kind, as the end of the process would stop it (a write
// that crashes leaves a part of its bytes), then run again. Whatever the
// point, the second run must leave the files exactly as one run without a
// crash does: every message stored once with every part, every copy in
// every packet once, every message marked that was sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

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


const char* CallName(FileCall c) {
  static const char* const kNames[] = {"open",  "read",   "write", "size", "truncate",
                                       "close", "lock",   "unlock", "remove", "rename",
                                       "list",  "kind",   "chdir",  "sync"};
  return kNames[static_cast<int>(c)];
}

// The files a run must leave the same, whatever happened on the way: the
// boards and the packets.
std::vector<std::string> Outcome(MemoryFileSystem& files, const BbsTree& tree,
                                 const std::vector<std::string>& packets) {
  std::vector<std::string> out;
  for (const TestBoard& b : tree.boards)
    for (const char* ext : {".lin", ".mes", ".ptr", ".mid"}) out.push_back(BytesOf(files, b.stem + ext));
  for (const std::string& p : packets) out.push_back(BytesOf(files, tree.Path(p)));
  return out;
}

// What a power failure at the crash keeps of the writes no sync covered.
enum class Power {
  kStays,    // the machine goes on: every write reaches the disk
  kNone,     // every file keeps only what was synced
  kHalf,     // every file keeps the first half of its later writes
  kTorn,     // and of the write after them its first 20 bytes
};

void LosePowerAsSaid(MemoryFileSystem& files, Power power) {
  if (power == Power::kStays) return;
  files.LosePower([power](const std::string&, std::size_t changes) {
    MemoryFileSystem::Kept kept;
    if (power != Power::kNone) kept.whole = changes / 2;
    if (power == Power::kTorn) kept.torn = 20;
    return kept;
  });
}

// Crashes a run of `args` at every call of every kind (at least
// `leastPositions` of them), with the power failing there as `power` says,
// runs again, and compares the outcome with that of a run without a crash.
void CrashEverywhere(const Snapshot& t, const std::vector<std::string>& args,
                     const std::vector<std::string>& packets, bool partOfAWrite,
                     int leastPositions = 100, Power power = Power::kStays) {
  MemoryFileSystem clean;
  t.Fresh(clean, {});
  const MemoryRun once = RunInMemory(clean, args);
  ASSERT_EQ(once.exitCode, 0) << once.screen;
  const std::vector<std::string> want = Outcome(clean, t.tree, packets);
  int positions = 0;
  for (int kind = 0; kind < platform::kFileCallKinds; ++kind) {
    const FileCall call = static_cast<FileCall>(kind);
    for (int k = 1; k <= clean.Calls(call); ++k) {
      SCOPED_TRACE(std::string("crash at ") + CallName(call) + " " + std::to_string(k));
      MemoryFileSystem files;
      t.Fresh(files, {{call, k, MemoryFileSystem::Effect::kCrash, 0, partOfAWrite ? 40u : 0u}});
      RunInMemory(files, args);
      EXPECT_TRUE(files.crashed());  // a quiet close cannot unwind, but nothing after it happens
      LosePowerAsSaid(files, power);
      MemoryFileSystem after;
      CopyFiles(files, after);
      const MemoryRun again = RunInMemory(after, args);
      EXPECT_EQ(again.exitCode, 0) << again.screen << again.errors;
      const std::vector<std::string> got = Outcome(after, t.tree, packets);
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(got[i] == want[i]) << "file " << i << " differs after the crash\n"
                                       << again.screen;
        if (got[i] != want[i]) {  // the headers of both, when they are headers
          for (const auto* v : {&want[i], &got[i]}) {
            std::fprintf(stderr, "--- %zu bytes\n", v->size());
            if (v->size() % 153 == 0)
              for (std::size_t at = 0; at < v->size(); at += 153) {
                TestHeader h = ParseHeader(v->substr(at, 153));
                std::fprintf(stderr, "  %s lines %d-%d next %d reply %d\n", h.subject.c_str(), h.firstLine, h.lastLine, h.nextReply, h.replyTo);
              }
          }
        }
      }
      if (::testing::Test::HasFailure()) return;
      ++positions;
    }
  }
  EXPECT_GT(positions, leastPositions);
}

// Two inbound packets of short and long (split) messages of every kind.
struct UnpackCase : UnpackTree {
  UnpackCase() {
    for (int p = 0; p < 2; ++p) {
      std::vector<TestPackedMessage> packed;
      for (int i = 1; i <= 4; ++i)
        packed.push_back(
            Message(i, "Packet " + std::to_string(p) + " message " + std::to_string(i)));
      WriteFile(tree.Path("in/" + std::to_string(p) + ".pkt"), PacketBytes(250, 14, 250, 1, packed));
    }
    Take();
  }
};

class UnpackCrash : public ::testing::TestWithParam<bool> {};

TEST_P(UnpackCrash, EveryMessageIsStoredOnceWhereverTheRunCrashed) {
  UnpackCase t;
  CrashEverywhere(t, {"U"}, {}, GetParam());
}

std::string WriteKind(const ::testing::TestParamInfo<bool>& param) {
  return param.param ? "TornWrites" : "WholeWrites";
}

INSTANTIATE_TEST_SUITE_P(WholeOrTornWrites, UnpackCrash, ::testing::Bool(), WriteKind);

// A run whose state still knows a packet that is gone rewrites its state
// without it (under another name, then renamed): a crash anywhere in that
// leaves the new packet's messages stored once.
TEST_P(UnpackCrash, ThePacketsThatAreGoneAreForgottenWhereverTheRunCrashed) {
  UnpackTree t;
  WriteFile(t.tree.Path("in/a.pkt"),
            PacketBytes(250, 14, 250, 1, {UnpackTree::Message(1, "Gone 1")}));
  t.Take();
  MemoryFileSystem first;
  t.Fresh(first, {});
  ASSERT_EQ(RunInMemory(first, {"U"}).exitCode, 0);
  StoreTree(first, t.tree.root());
  std::filesystem::remove(t.tree.Path("in/a.pkt"));
  std::vector<TestPackedMessage> packed;
  for (int i = 1; i <= 3; ++i) packed.push_back(UnpackTree::Message(i, "New " + std::to_string(i)));
  WriteFile(t.tree.Path("in/b.pkt"), PacketBytes(250, 14, 250, 1, packed));
  t.made = MemoryFileSystem();
  t.Take();
  MemoryFileSystem rewrites;
  t.Fresh(rewrites, {});
  ASSERT_EQ(RunInMemory(rewrites, {"U"}).exitCode, 0);
  ASSERT_EQ(rewrites.Calls(FileCall::kRename), 1);  // the state was rewritten
  CrashEverywhere(t, {"U"}, {}, GetParam(), 50);
}

// A split message whose last line is the last one a board can index
// (65,536 lines): a run that crashed in the middle of it finishes it there,
// whatever of its unfinished part the crash left behind.
TEST_P(UnpackCrash, ASplitMessageThatFillsItsBoardIsFinishedWhereverTheRunCrashed) {
  UnpackTree t;
  WriteFile(t.tree.Path("in/a.pkt"),
            PacketBytes(250, 14, 250, 1, {UnpackTree::Message(6, "Fills the board")}));
  t.Take();
  MemoryFileSystem sizing;
  t.Fresh(sizing, {});
  ASSERT_EQ(RunInMemory(sizing, {"U"}).exitCode, 0);
  const TestBoard& chat = t.tree.boards[0];
  const std::size_t records = BytesOf(sizing, chat.stem + ".lin").size() / 81;
  ASSERT_GT(records, 24u);  // a message of three parts

  WriteFile(chat.stem + ".lin", std::string((65536 - records) * 81, '\0'));
  t.made = MemoryFileSystem();
  t.Take();
  CrashEverywhere(t, {"U"}, {}, GetParam(), 50);  // one message: fewer calls
}

// A packet that grows: at every point it may be cut (a mailer still
// writing it), a run stores what it holds whole, and once the rest has
// arrived the next run stores every message once.
TEST(CutPacket, EveryMessageIsStoredOnceWhereverThePacketWasCut) {
  UnpackTree t;
  std::vector<TestPackedMessage> packed;
  for (int i = 1; i <= 4; ++i) packed.push_back(UnpackTree::Message(i, "Message " + std::to_string(i)));
  const std::string whole = PacketBytes(250, 14, 250, 1, packed);
  WriteFile(t.tree.Path("in/a.pkt"), whole);
  t.Take();
  MemoryFileSystem clean;
  t.Fresh(clean, {});
  ASSERT_EQ(RunInMemory(clean, {"U"}).exitCode, 0);
  const std::vector<std::string> want = Outcome(clean, t.tree, {});
  int cutRunsFailed = 0;
  for (std::size_t cut = 58; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    MemoryFileSystem files;
    t.Fresh(files, {});
    files.AddFile(t.tree.Path("in/a.pkt"), whole.substr(0, cut));
    const MemoryRun first = RunInMemory(files, {"U"});
    if (first.exitCode != 0) ++cutRunsFailed;
    files.AddFile(t.tree.Path("in/a.pkt"), whole);
    MemoryFileSystem after;
    CopyFiles(files, after);
    const MemoryRun second = RunInMemory(after, {"U"});
    ASSERT_EQ(second.exitCode, 0) << second.screen;
    ASSERT_TRUE(Outcome(after, t.tree, {}) == want) << first.screen << second.screen;
  }
  // Every cut short of the end mark says that the rest waits.
  EXPECT_EQ(cutRunsFailed, static_cast<int>(whole.size() - 58));
}

class PackCrash : public ::testing::TestWithParam<bool> {};

TEST_P(PackCrash, EveryCopyIsInItsPacketOnceWhereverTheRunCrashed) {
  PackTree t(3, 1, 1, 3);
  // The busy flags are gone too.
  CrashEverywhere(t, {"P"},
                  {"out/00FA000E.out", "out/00FA000F.out", "out/01040003.out",
                   "out/00FA000E.bsy", "out/00FA000F.bsy", "out/01040003.bsy"},
                  GetParam());
}

INSTANTIATE_TEST_SUITE_P(WholeOrTornWrites, PackCrash, ::testing::Bool(), WriteKind);

// The pack tree with an inbound packet of two long messages for FIDO_CHAT.
struct PackAndUnpackCase : PackTree {
  PackAndUnpackCase() : PackTree(3, 1, 1, 3) {
    TestPackedMessage m;
    m.subject = "Inbound";
    m.text = "AREA:FIDO_CHAT\r" + TextLines(20, "in");
    WriteFile(tree.Path("in/a.pkt"), PacketBytes(250, 14, 250, 1, {m, m}));
    made = MemoryFileSystem();
    Take();
  }
};

// A pack and an unpack in one run: both kinds of state at once.
TEST_P(PackCrash, PackThenUnpackInOneRun) {
  PackAndUnpackCase t;
  CrashEverywhere(t, {"P", "U"}, {"out/00FA000E.out", "out/00FA000F.out", "out/01040003.out"},
                  GetParam());
}

// The same runs when the power fails at the crash: once a run after it
// ends with exit 0, every message is stored and sent exactly once, however
// much of the unsynced writes the disk kept.
class PowerLoss : public ::testing::TestWithParam<Power> {};

std::string PowerName(const ::testing::TestParamInfo<Power>& param) {
  switch (param.param) {
    case Power::kNone: return "NothingUnsyncedKept";
    case Power::kHalf: return "HalfKept";
    case Power::kTorn: return "HalfKeptAndATornWrite";
    case Power::kStays: break;
  }
  return "Stays";
}

TEST_P(PowerLoss, Unpack) {
  UnpackCase t;
  CrashEverywhere(t, {"U"}, {}, false, 100, GetParam());
}

// More boards than are synced one by one: their file system is synced
// whole before the run records them written.
struct ManyBoardsCase : Snapshot {
  ManyBoardsCase() {
    std::vector<std::string> setup;
    std::vector<TestPackedMessage> packed;
    for (int b = 1; b <= 70; ++b) {
      tree.AddBoard(static_cast<uint16_t>(b), "area" + std::to_string(b));
      setup.push_back("AREA " + std::to_string(b) + " TAG" + std::to_string(b) + " 250/14");
      TestPackedMessage m;
      m.subject = "To board " + std::to_string(b);
      m.text = "AREA:TAG" + std::to_string(b) + "\r\x01MSGID: 250/14 " + std::to_string(b) + "\rHello\r";
      packed.push_back(m);
    }
    tree.WriteBoardList();
    tree.WriteUsers({{"SYSOP", "x"}, {"Tarnwick", "secret"}});
    tree.WriteSetup(setup);
    WriteFile(tree.Path("in/many.pkt"), PacketBytes(250, 14, 250, 1, packed));
    Take();
  }
};

TEST_P(PowerLoss, UnpackOnManyBoards) {
  ManyBoardsCase t;
  CrashEverywhere(t, {"U"}, {}, false, 100, GetParam());
}

TEST_P(PowerLoss, Pack) {
  PackTree t(3, 1, 1, 3);
  CrashEverywhere(t, {"P"},
                  {"out/00FA000E.out", "out/00FA000F.out", "out/01040003.out",
                   "out/00FA000E.bsy", "out/00FA000F.bsy", "out/01040003.bsy"},
                  false, 100, GetParam());
}

TEST_P(PowerLoss, PackThenUnpack) {
  PackAndUnpackCase t;
  CrashEverywhere(t, {"P", "U"}, {"out/00FA000E.out", "out/00FA000F.out", "out/01040003.out"},
                  false, 100, GetParam());
}

// With L the pack run's packets are its own as without it: a power failure
// anywhere leaves every message sent once.
TEST_P(PowerLoss, PackWithLocking) {
  PackTree t(3, 1, 1, 3);
  CrashEverywhere(t, {"P", "L"}, {"out/00FA000E.out", "out/00FA000F.out", "out/01040003.out"},
                  false, 100, GetParam());
}

// Crashes `U L` at every call of every kind, the power failing there as
// `power` says, and runs it again (after a restart when the power failed):
// gives the boards' subjects after the rerun, and those of a run without a
// crash, to `check`.
template <typename Check>
void CrashLockedUnpackEverywhere(Power power, Check check) {
  UnpackCase t;
  MemoryFileSystem clean;
  t.Fresh(clean, {});
  ASSERT_EQ(RunInMemory(clean, {"U", "L"}).exitCode, 0);
  const std::map<std::string, int> want = Subjects(clean, t.tree);
  const std::string boot = power == Power::kStays ? "boot 1" : "boot 2";
  int positions = 0;
  for (int kind = 0; kind < platform::kFileCallKinds; ++kind) {
    const FileCall call = static_cast<FileCall>(kind);
    for (int k = 1; k <= clean.Calls(call); ++k) {
      SCOPED_TRACE(std::string("crash at ") + CallName(call) + " " + std::to_string(k));
      MemoryFileSystem files;
      t.Fresh(files, {{call, k, MemoryFileSystem::Effect::kCrash, 0, 0}});
      RunInMemory(files, {"U", "L"});
      LosePowerAsSaid(files, power);
      MemoryFileSystem after;
      CopyFiles(files, after);
      // After a restart the run may say that it read a packet again.
      if (power != Power::kStays) RunInMemory(after, {"U", "L"}, boot);
      const MemoryRun again = RunInMemory(after, {"U", "L"}, boot);
      ASSERT_EQ(again.exitCode, 0) << again.screen;
      check(Subjects(after, t.tree), want);
      if (::testing::Test::HasFatalFailure()) return;
      ++positions;
    }
  }
  EXPECT_GT(positions, 100);
}

// With L the BBS may append beside the run, so a message finished after a
// crash goes to the end and the lines of a part that was not whole stay
// where they are: the boards' bytes differ from a run without a crash, but
// every message is stored once.
TEST(UnpackCrash, WithLockingEveryMessageIsStoredOnceWhereverTheRunCrashed) {
  CrashLockedUnpackEverywhere(Power::kStays, [](const auto& got, const auto& want) {
    ASSERT_EQ(got, want);
  });
}

// With L a power failure cannot be undone (the BBS writes beside the run):
// the run after the restart reads the packet again rather than trust what
// the state says was stored, so every message is on its board, some
// perhaps twice.
TEST_P(PowerLoss, UnpackWithLockingLosesNothing) {
  CrashLockedUnpackEverywhere(GetParam(), [](std::map<std::string, int> got, const auto& want) {
    for (const auto& [subject, count] : want) ASSERT_GE(got[subject], count) << subject;
  });
}

INSTANTIATE_TEST_SUITE_P(AtEveryCall, PowerLoss,
                         ::testing::Values(Power::kNone, Power::kHalf, Power::kTorn), PowerName);

}  // namespace
}  // namespace tarnwick::testing
