// Mail exactly once, through the built binary with real processes: one run
// per BBS at a time, runs killed at random points and run again, packets and
// boards that cannot be read or written, a message that cannot be packed
// in a `P U` run, the busy flags of the mailer. Whatever happened, every
// message ends up stored once and sent once, and every failure says so with
// its line and a non-zero exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/bbs_tree.h"
#include "support/fixtures.h"
#include "support/invariants.h"

namespace tarnwick::testing {
namespace {

constexpr uint16_t kPacker = 1;

// A BBS of two echo boards linked to two systems, a netmail board and the
// DUMP area.
struct Bbs {
  BbsTree tree;
  TestBoard chat, tech, mail, dump;
  explicit Bbs(const std::vector<std::string>& extra = {},
               const std::vector<std::string>& startup = {"MESSAGE LINES 40"}) {
    chat = tree.AddBoard(1, "chat");
    tech = tree.AddBoard(2, "tech");
    mail = tree.AddBoard(5, "mail");
    dump = tree.AddBoard(9, "dump");
    tree.WriteBoardList(startup);
    tree.WriteUsers({{"SYSOP", "pw"}, {"Tarnwick", "secret"}, {"JOHN SMITH", "js"}});
    std::vector<std::string> setup = {"AREA 1 FIDO_CHAT 250/14 260/3", "AREA 2 TECH 250/14",
                                      "EMAIL 5", "AREA 9 DUMP"};
    setup.insert(setup.end(), extra.begin(), extra.end());
    tree.WriteSetup(setup);
    for (const TestBoard& b : tree.boards) tree.SetPointer(b, kPacker, 0);
  }
  std::string In(const std::string& name) const { return tree.Path("in/" + name); }
  std::string Out(const std::string& name) const { return tree.Path("out/" + name); }
  RunResult Run(const std::vector<std::string>& args) const { return tree.Run(args); }

  // Subject -> how many messages of the board hold it (a split message
  // counts once: only its first part).
  std::map<std::string, int> Subjects(const TestBoard& b) const {
    std::map<std::string, int> n;
    for (const TestHeader& h : tree.Headers(b))
      if (h.replyTo == 0) ++n[h.subject];
    return n;
  }
};

TestPackedMessage Echo(const std::string& tag, const std::string& subject, int lines) {
  TestPackedMessage m;
  m.subject = subject;
  m.text = "AREA:" + tag + "\r" + subject + "\r";
  for (int i = 0; i < lines; ++i) m.text += "Line " + std::to_string(i) + " of " + subject + "\r";
  return m;
}

// `count` echomail messages for FIDO_CHAT and TECH in `packets` packets; every
// seventh long enough to be split with MESSAGE LINES 12.
std::vector<std::string> WriteInbound(const Bbs& bbs, int count, int packets) {
  std::vector<std::string> subjects;
  for (int p = 0; p < packets; ++p) {
    std::vector<TestPackedMessage> messages;
    for (int i = p; i < count; i += packets) {
      const std::string subject = "Message " + std::to_string(i);
      messages.push_back(Echo(i % 2 ? "TECH" : "FIDO_CHAT", subject, i % 7 == 0 ? 30 : 3));
      subjects.push_back(subject);
    }
    WriteFile(bbs.In(std::to_string(p) + ".pkt"), PacketBytes(250, 14, 250, 1, messages));
  }
  return subjects;
}

// Every subject once on the boards, and every board whole.
void ExpectStoredOnce(const Bbs& bbs, const std::vector<std::string>& subjects) {
  std::map<std::string, int> all;
  for (const TestBoard& b : bbs.tree.boards) {
    EXPECT_EQ(CheckBoard(b.stem), "") << b.name;
    for (const auto& [s, n] : bbs.Subjects(b)) all[s] += n;
  }
  int missing = 0, doubled = 0;
  for (const std::string& s : subjects) {
    if (all[s] == 0) ++missing;
    if (all[s] > 1) ++doubled;
  }
  EXPECT_EQ(missing, 0) << "messages not stored";
  EXPECT_EQ(doubled, 0) << "messages stored twice";
}


void SleepMicroseconds(long us) {
  timespec t{us / 1000000, (us % 1000000) * 1000};
  ::nanosleep(&t, nullptr);
}

// How long a run of the binary takes in the tree, in microseconds.
long RunTime(const std::string& dir, const std::vector<std::string>& args, int& exitCode) {
  const auto start = std::chrono::steady_clock::now();
  exitCode = WaitForTarnwick(StartTarnwick(dir, args));
  return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

// Starts the run, kills it after `delay` microseconds; true when it was
// still running then.
bool KillAfter(const std::string& dir, const std::vector<std::string>& args, long delay) {
  const pid_t pid = StartTarnwick(dir, args);
  SleepMicroseconds(delay);
  ::kill(pid, SIGKILL);
  return WaitForTarnwick(pid) == 128 + SIGKILL;
}

// A write lock on a whole file, held by this test process as another run
// would hold it.
struct HeldLock {
  int fd = -1;
  explicit HeldLock(const std::string& path) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~HeldLock() {
    if (fd >= 0) ::close(fd);
  }
};

// ---- One run per BBS at a time.

TEST(RunLock, ASecondRunWaitsThenStopsTouchingNothing) {
  Bbs bbs;
  WriteInbound(bbs, 4, 1);
  const std::string users = ReadFile(bbs.tree.Path("bbs/users.bbs"));
  HeldLock other(bbs.tree.Path("bbs/tarnwick.lck"));
  ASSERT_GE(other.fd, 0);
  RunResult r = bbs.Run({"U"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  ERROR: another run of Tarnwick is working on this "
                                         "BBS (lock file " +
                                             bbs.tree.Path("bbs/") + "tarnwick.lck); Tarnwick halts!"}))
      << r.out;
  EXPECT_EQ(r.out.find("Searching for packer user record"), std::string::npos);
  EXPECT_EQ(ReadFile(bbs.tree.Path("bbs/users.bbs")), users);
  EXPECT_EQ(ReadFile(bbs.chat.stem + ".mes"), "");
  EXPECT_FALSE(PathExists(bbs.tree.Path("bbs/tarnwick.sta")));
  // The check takes no lock.
  EXPECT_EQ(bbs.Run({"C"}).exitCode, 0);
}

TEST(RunLock, TwoRunsStartedTogetherStoreAndSendEveryMessageOnce) {
  Bbs bbs({}, {"MESSAGE LINES 12"});
  const std::vector<std::string> subjects = WriteInbound(bbs, 3000, 4);
  for (int i = 0; i < 200; ++i) {
    TestHeader h;
    h.from = "SYSOP";
    h.to = "ALL";
    h.subject = "Local " + std::to_string(i);
    bbs.tree.AddMessage(i % 2 ? bbs.tech : bbs.chat, h, {"Local text " + std::to_string(i)});
  }
  const pid_t a = StartTarnwick(bbs.tree.root(), {"P", "U"});
  const pid_t b = StartTarnwick(bbs.tree.root(), {"P", "U"});
  const int codeA = WaitForTarnwick(a), codeB = WaitForTarnwick(b);
  // The second waited for the first, then found nothing left to do; or it
  // waited longer than it may and stopped.
  EXPECT_TRUE(codeA == 0 || codeB == 0) << codeA << " " << codeB;
  EXPECT_TRUE((codeA == 0 || codeA == 1) && (codeB == 0 || codeB == 1)) << codeA << " " << codeB;
  std::vector<std::string> all = subjects;
  ExpectStoredOnce(bbs, all);
  EXPECT_EQ(CheckOutbound(bbs.tree.Path("out")), "");
  std::vector<PacketMessage> sent;
  CheckOutbound(bbs.tree.Path("out"), &sent);
  std::map<std::string, int> copies;
  for (const PacketMessage& m : sent) ++copies[m.subject];
  for (int i = 0; i < 200; ++i)  // chat goes to two systems, tech to one
    EXPECT_EQ(copies["Local " + std::to_string(i)], i % 2 ? 1 : 2) << i;
  EXPECT_EQ(sent.size(), 300u);  // and nothing imported is sent back out
}

// ---- Runs killed anywhere.

class Killed : public ::testing::TestWithParam<int> {};

TEST_P(Killed, UnpackKilledAndRunAgainStoresEveryMessageOnce) {
  // The boards a run that is not killed leaves.
  Bbs clean({}, {"MESSAGE LINES 12"});
  const std::vector<std::string> subjects = WriteInbound(clean, 600, 3);
  int code = -1;
  const long runTime = RunTime(clean.tree.root(), {"U"}, code);
  ASSERT_EQ(code, 0);

  std::mt19937 random(static_cast<unsigned>(GetParam()));
  int interrupted = 0;
  for (int round = 0; round < 6; ++round) {
    Bbs bbs({}, {"MESSAGE LINES 12"});
    WriteInbound(bbs, 600, 3);
    const long delay = std::uniform_int_distribution<long>(0, runTime)(random);
    SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
    if (KillAfter(bbs.tree.root(), {"U"}, delay)) ++interrupted;
    const RunResult again = bbs.Run({"U"});
    ASSERT_EQ(again.exitCode, 0) << again.out;
    for (std::size_t i = 0; i < bbs.tree.boards.size(); ++i)
      for (const char* ext : {".lin", ".mes", ".ptr"})
        EXPECT_TRUE(ReadFile(bbs.tree.boards[i].stem + ext) ==
                    ReadFile(clean.tree.boards[i].stem + ext))
            << bbs.tree.boards[i].name << ext << " differs from a run that was not killed";
    ExpectStoredOnce(bbs, subjects);
    if (HasFailure()) return;
  }
  EXPECT_GT(interrupted, 0) << "no run was killed before its end";
}

// A BBS of 400 local messages for two systems, one packet waiting.
void LayOutLocal(Bbs& bbs) {
  for (int i = 0; i < 400; ++i) {
    TestHeader h;
    h.from = "SYSOP";
    h.to = "ALL";
    h.subject = "Local " + std::to_string(i);
    bbs.tree.AddMessage(i % 2 ? bbs.tech : bbs.chat, h, {"Text of " + h.subject, "more"});
  }
  TestPackedMessage waiting;
  waiting.subject = "Waiting";
  WriteFile(bbs.Out("00FA000E.out"), PacketBytes(250, 1, 250, 14, {waiting}));
}

TEST_P(Killed, PackKilledAndRunAgainSendsEveryMessageOnce) {
  // The fastest of three runs: a kill within it finds the run still going
  // also when the machine was busier while the first run was timed.
  long runTime = 0;
  for (int i = 0; i < 3; ++i) {
    Bbs timed;
    LayOutLocal(timed);
    int code = -1;
    const long t = RunTime(timed.tree.root(), {"P"}, code);
    ASSERT_EQ(code, 0);
    runTime = i == 0 ? t : std::min(runTime, t);
  }
  std::mt19937 random(static_cast<unsigned>(GetParam()) + 100);
  int interrupted = 0;
  for (int round = 0; round < 6; ++round) {
    Bbs bbs;
    LayOutLocal(bbs);
    const long delay = std::uniform_int_distribution<long>(0, runTime)(random);
    SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
    if (KillAfter(bbs.tree.root(), {"P"}, delay)) ++interrupted;
    const RunResult again = bbs.Run({"P"});
    ASSERT_EQ(again.exitCode, 0) << again.out;
    EXPECT_EQ(CheckOutbound(bbs.tree.Path("out")), "");
    std::map<std::string, std::map<std::string, int>> in;  // packet -> subject -> copies
    for (const char* p : {"00FA000E.out", "01040003.out"}) {
      std::vector<PacketMessage> m;
      CheckPacket(ReadFile(bbs.Out(p)), &m);
      for (const PacketMessage& x : m) ++in[p][x.subject];
    }
    EXPECT_EQ(in["00FA000E.out"]["Waiting"], 1);
    int wrong = 0;
    for (int i = 0; i < 400; ++i) {
      const std::string s = "Local " + std::to_string(i);
      if (in["00FA000E.out"][s] != 1 || in["01040003.out"][s] != (i % 2 ? 0 : 1)) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "messages not in each of their packets once";
    for (const TestBoard& b : {bbs.chat, bbs.tech})
      for (const TestHeader& h : bbs.tree.Headers(b)) {
        EXPECT_EQ(h.received, 1) << h.subject;
        EXPECT_EQ(h.readCount, 1) << h.subject;
      }
    for (const char* name : {"00FA000E.bsy", "01040003.bsy"})
      EXPECT_FALSE(PathExists(bbs.Out(name))) << name;
    if (HasFailure()) return;
  }
  EXPECT_GT(interrupted, 0) << "no run was killed before its end";
}

INSTANTIATE_TEST_SUITE_P(Seeds, Killed, ::testing::Values(1, 2, 3, 4));

// ---- What cannot be read or written.

TEST(Inbound, APacketUnpackedBeforeIsPassedOverAndAChangedOneIsNew) {
  Bbs bbs;
  WriteFile(bbs.In("a.pkt"), PacketBytes(250, 14, 250, 1, {Echo("FIDO_CHAT", "First", 1)}));
  ASSERT_EQ(bbs.Run({"U"}).exitCode, 0);
  RunResult r = bbs.Run({"U"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  Proceeding to " + bbs.In("a.pkt"),
                                         "  " + bbs.In("a.pkt") +
                                             " was unpacked by an earlier run; packet file NOT "
                                             "read again."}))
      << r.out;
  EXPECT_EQ(bbs.Subjects(bbs.chat), (std::map<std::string, int>{{"First", 1}}));
  // The mailer delivers another packet under the same name.
  WriteFile(bbs.In("a.pkt"), PacketBytes(250, 14, 250, 1, {Echo("FIDO_CHAT", "Second", 1)}));
  ASSERT_EQ(bbs.Run({"U"}).exitCode, 0);
  EXPECT_EQ(bbs.Subjects(bbs.chat), (std::map<std::string, int>{{"First", 1}, {"Second", 1}}));
  // Packets the sysop removed are forgotten by the state.
  std::filesystem::remove(bbs.In("a.pkt"));
  ASSERT_EQ(bbs.Run({"U"}).exitCode, 0);
  EXPECT_LE(std::filesystem::file_size(bbs.tree.Path("bbs/tarnwick.sta")), 17000u);
}

TEST(Inbound, AFifoNamedLikeAPacketIsPassedOverWithoutWaiting) {
  Bbs bbs;
  ASSERT_EQ(::mkfifo(bbs.In("a.pkt").c_str(), 0644), 0);
  WriteFile(bbs.In("b.pkt"), PacketBytes(250, 14, 250, 1, {Echo("FIDO_CHAT", "Behind it", 1)}));
  RunResult r = bbs.Run({"U"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  Proceeding to " + bbs.In("a.pkt"),
                                         "  Error opening PF " + bbs.In("a.pkt") +
                                             " as input; packet file NOT read!"}))
      << r.out;
  EXPECT_EQ(bbs.Subjects(bbs.chat), (std::map<std::string, int>{{"Behind it", 1}}));
}

TEST(Inbound, AMessageWhoseBoardCannotTakeItWaitsInAHoldPacketAndIsTossedFromThere) {
  Bbs bbs;
  const std::string whole = PacketBytes(250, 14, 250, 1,
                                        {Echo("FIDO_CHAT", "Before", 1), Echo("TECH", "Waits", 1),
                                         Echo("FIDO_CHAT", "After", 1)});
  WriteFile(bbs.In("a.pkt"), whole);
  std::filesystem::rename(bbs.tech.stem + ".ptr", bbs.tech.stem + ".moved");
  RunResult r = bbs.Run({"U"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  const std::string hold = bbs.In("hold/a.pkt");
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  Error   2 opening " + bbs.tech.stem + ".ptr as input",
                                         "  *** Area TECH invalid, message orphaned."}))
      << r.out;
  const std::string held = "  1 message(s) for area TECH held in " + hold +
                           " (why: the lines above); move that packet into the inbound directory "
                           "to toss them again";
  EXPECT_NE(r.out.find(held), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(held + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(bbs.Subjects(bbs.chat), (std::map<std::string, int>{{"After", 1}, {"Before", 1}}));
  // The hold packet is a packet under the inbound packet's header.
  const std::string holdBytes = ReadFile(hold);
  EXPECT_EQ(holdBytes.substr(0, 58), whole.substr(0, 58));
  ParsedPacket p = ParsePacket(holdBytes);
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].subject, "Waits");
  EXPECT_TRUE(p.endsWithEndOfPacket);

  // The inbound packet was handled: the next run passes it, exit 0, and
  // nothing of it waits in the state.
  r = bbs.Run({"U"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("was unpacked by an earlier run"), std::string::npos) << r.out;

  // Mended, and the hold packet moved into the inbound: tossed once.
  std::filesystem::rename(bbs.tech.stem + ".moved", bbs.tech.stem + ".ptr");
  std::filesystem::remove(bbs.In("a.pkt"));
  std::filesystem::rename(hold, bbs.In("a.pkt"));
  r = bbs.Run({"U"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(bbs.Subjects(bbs.tech), (std::map<std::string, int>{{"Waits", 1}}));
  EXPECT_EQ(bbs.Subjects(bbs.chat), (std::map<std::string, int>{{"After", 1}, {"Before", 1}}));
  EXPECT_EQ(bbs.Run({"U"}).exitCode, 0);
  EXPECT_EQ(bbs.Subjects(bbs.tech), (std::map<std::string, int>{{"Waits", 1}}));
}

TEST(Inbound, UnpackBeforePackStrandsNoLocalMessageAndSendsNoImportedOne) {
  // The order of the jobs makes no difference: U then P sends what P then U
  // sends, and stores what it stores.
  std::map<std::string, std::string> outcome[2];
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order == 0 ? "P then U" : "U then P");
    Bbs bbs;
    TestHeader h;
    h.subject = "Local";
    bbs.tree.AddMessage(bbs.chat, h, {"not packed"});
    h.subject = "Local too";
    bbs.tree.AddMessage(bbs.chat, h, {"not packed either"});
    // A long one, stored in two parts: no part of it goes out.
    WriteFile(bbs.In("a.pkt"), PacketBytes(250, 14, 250, 1,
                                           {Echo("FIDO_CHAT", "In", 1), Echo("FIDO_CHAT", "Long", 60)}));
    for (const char* mode : order == 0 ? std::vector<const char*>{"P", "U"}
                                       : std::vector<const char*>{"U", "P"}) {
      RunResult r = bbs.Run({mode});
      EXPECT_EQ(r.exitCode, 0) << r.out;
    }
    EXPECT_EQ(bbs.Subjects(bbs.chat), (std::map<std::string, int>{
                                          {"In", 1}, {"Local", 1}, {"Local too", 1}, {"Long", 1}}));
    EXPECT_EQ(bbs.tree.Headers(bbs.chat).size(), 5u);
    for (const char* p : {"00FA000E.out", "01040003.out"}) {
      std::vector<PacketMessage> m;
      EXPECT_EQ(CheckPacket(ReadFile(bbs.Out(p)), &m), "") << p;
      ASSERT_EQ(m.size(), 2u) << p;
      EXPECT_EQ(m[0].subject, "Local");
      EXPECT_EQ(m[1].subject, "Local too");
    }
    for (const char* ext : {".lin", ".mes", ".ptr"})
      outcome[order][ext] = ReadFile(bbs.chat.stem + ext);
    // A second pack run sends nothing more.
    EXPECT_EQ(bbs.Run({"P"}).exitCode, 0);
    std::vector<PacketMessage> m;
    CheckPacket(ReadFile(bbs.Out("00FA000E.out")), &m);
    EXPECT_EQ(m.size(), 2u);
  }
  // The boards hold the same messages; only the order of local and imported
  // ones differs, so the record counts agree.
  for (const char* ext : {".lin", ".mes", ".ptr"})
    EXPECT_EQ(outcome[0][ext].size(), outcome[1][ext].size()) << ext;
}

// ---- The pack run.

TEST(Outbound, AMessageNamingLinesThatAreNotThereIsPassedOverWithItsLine) {
  Bbs bbs;
  TestHeader h;
  h.subject = "Fine";
  bbs.tree.AddMessage(bbs.tech, h, {"one"});
  h.subject = "Damaged";
  bbs.tree.AddMessage(bbs.tech, h, {"two"});
  h.subject = "Also fine";
  bbs.tree.AddMessage(bbs.tech, h, {"three"});
  // The second header names lines the line file does not hold.
  std::string mes = ReadFile(bbs.tech.stem + ".mes");
  TestHeader damaged = ParseHeader(mes.substr(153, 153));
  damaged.firstLine = 100;
  damaged.lastLine = 105;
  mes.replace(153, 153, HeaderRecordBytes(damaged));
  WriteFile(bbs.tech.stem + ".mes", mes);
  RunResult r = bbs.Run({"P"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  Message 2 of " + bbs.tech.stem +
                                         " names lines its line file does not hold; NOT sent!"}))
      << r.out;
  std::vector<PacketMessage> sent;
  CheckPacket(ReadFile(bbs.Out("00FA000E.out")), &sent);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].subject, "Fine");
  EXPECT_EQ(sent[1].subject, "Also fine");
  EXPECT_EQ(bbs.tree.Pointer(bbs.tech, kPacker), 3);
  EXPECT_EQ(bbs.tree.Headers(bbs.tech)[1].received, 0);
  // Passed over for good: the next run has nothing to do.
  EXPECT_EQ(bbs.Run({"P"}).exitCode, 0);
}

TEST(Outbound, AMessageThatCouldNotBePackedKeepsTheUnpackRunFromPassingIt) {
  Bbs bbs;
  TestHeader h;
  h.subject = "Local";
  bbs.tree.AddMessage(bbs.chat, h, {"to two systems"});
  WriteFile(bbs.Out("01040003.out"), std::string(30, 'x'));  // damaged: not written to
  WriteFile(bbs.In("a.pkt"), PacketBytes(250, 14, 250, 1, {Echo("FIDO_CHAT", "In", 1)}));
  RunResult r = bbs.Run({"P", "U"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  Unpacking NOT done: the pack run left mail unsent; "
                                         "the packets wait for the next run."}))
      << r.out;
  EXPECT_EQ(bbs.Subjects(bbs.chat), (std::map<std::string, int>{{"Local", 1}}));
  EXPECT_FALSE(PathExists(bbs.Out("00FA000E.out")));  // all its packets or none
  std::filesystem::remove(bbs.Out("01040003.out"));
  r = bbs.Run({"P", "U"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(bbs.Subjects(bbs.chat), (std::map<std::string, int>{{"In", 1}, {"Local", 1}}));
  for (const char* p : {"00FA000E.out", "01040003.out"}) {
    std::vector<PacketMessage> m;
    EXPECT_EQ(CheckPacket(ReadFile(bbs.Out(p)), &m), "") << p;
    ASSERT_EQ(m.size(), 1u) << p;
    EXPECT_EQ(m[0].subject, "Local");
  }
}

TEST(Outbound, TheMailersBusyFlagIsHonouredAndTheRunsOwnAreRemoved) {
  Bbs bbs;
  TestHeader h;
  h.subject = "Local";
  bbs.tree.AddMessage(bbs.tech, h, {"to 250/14"});
  bbs.tree.AddMessage(bbs.mail, h, {"TO: 260/3", "netmail"});
  WriteFile(bbs.Out("00FA000E.bsy"), "1234 mailer\n");  // the mailer is sending 250/14's mail
  WriteFile(bbs.Out("01040003.bsy"), "Tarnwick\r\n");  // left by a run that was killed
  RunResult r = bbs.Run({"P"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  Packet " + bbs.Out("00FA000E.out") +
                                             " is busy: another program holds " +
                                             bbs.Out("00FA000E.bsy") + ".",
                                         "  Error opening NMF " + bbs.Out("00FA000E.out") +
                                             " for output; message NOT written!"}))
      << r.out;
  EXPECT_NE(r.out.find("  Removing the busy flag " + bbs.Out("01040003.bsy")), std::string::npos)
      << r.out;
  EXPECT_FALSE(PathExists(bbs.Out("00FA000E.out")));
  EXPECT_TRUE(PathExists(bbs.Out("01040003.out")));   // the netmail went out
  EXPECT_FALSE(PathExists(bbs.Out("01040003.bsy")));  // its flag is gone again
  EXPECT_EQ(ReadFile(bbs.Out("00FA000E.bsy")), "1234 mailer\n");
  EXPECT_EQ(bbs.tree.Pointer(bbs.tech, kPacker), 0);
  std::filesystem::remove(bbs.Out("00FA000E.bsy"));
  EXPECT_EQ(bbs.Run({"P"}).exitCode, 0);
  std::vector<PacketMessage> m;
  CheckPacket(ReadFile(bbs.Out("00FA000E.out")), &m);
  EXPECT_EQ(m.size(), 1u);
}

TEST(Outbound, AFileSizeLimitFailsTheRunAsAFullDiskDoes) {
  Bbs bbs;
  for (int i = 0; i < 40; ++i) {
    TestHeader h;
    h.subject = "Local " + std::to_string(i);
    bbs.tree.AddMessage(bbs.tech, h, std::vector<std::string>(20, std::string(70, 'y')));
  }
  // 16 KB: room for some messages of the packet, not all.
  const std::string script = "ulimit -f 32; exec '" + std::string(TARNWICK_BINARY) + "' P";
  RunResult r = RunProgram(bbs.tree.root(), "/bin/sh", {"-c", script});
  EXPECT_EQ(r.exitCode, 101) << r.out;
  EXPECT_EQ(CheckOutbound(bbs.tree.Path("out")), "");
  r = bbs.Run({"P"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::vector<PacketMessage> m;
  CheckPacket(ReadFile(bbs.Out("00FA000E.out")), &m);
  EXPECT_EQ(m.size(), 40u);
}

}  // namespace
}  // namespace tarnwick::testing
