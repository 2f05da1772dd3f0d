// Mail bundles in the inbound directory, through the built binary: `U`
// unpacks them into bare packets of their own names and tosses those once,
// beside the bare packets; a bundle that cannot be unpacked is kept whole as
// .bad with its line and exit code 1; runs killed anywhere store every
// message once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/bbs_tree.h"
#include "support/fixtures.h"
#include "support/invariants.h"
#include "support/zip_bundle.h"

namespace tarnwick::testing {
namespace {

// Echo board FIDO_CHAT (linked to 250/14), netmail and the DUMP area.
struct Bbs {
  BbsTree tree;
  TestBoard chat, mail, dump;
  explicit Bbs(const std::vector<std::string>& extra = {}) {
    chat = tree.AddBoard(1, "chat");
    mail = tree.AddBoard(5, "mail");
    dump = tree.AddBoard(9, "dump");
    tree.WriteBoardList({"MESSAGE LINES 12"});
    tree.WriteUsers({{"SYSOP", "x"}, {"Tarnwick", "secret"}, {"JOHN SMITH", "y"}});
    std::vector<std::string> setup = {"AREA 1 FIDO_CHAT 250/14", "AREA 9 DUMP", "EMAIL 5"};
    setup.insert(setup.end(), extra.begin(), extra.end());
    tree.WriteSetup(setup);
    for (const TestBoard& b : tree.boards) tree.SetPointer(b, 1, 0);
    MakeDirs(In(""));
  }
  std::string In(const std::string& name) const { return tree.Path("in/" + name); }

  // Subject -> how many messages hold it, over every board (a split
  // message counts once).
  std::map<std::string, int> Subjects() const {
    std::map<std::string, int> n;
    for (const TestBoard& b : tree.boards)
      for (const TestHeader& h : tree.Headers(b))
        if (h.replyTo == 0) ++n[h.subject];
    return n;
  }
  // The names in the inbound directory.
  std::vector<std::string> Inbound() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(In("")))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A packet of echomail for FIDO_CHAT, every third message long enough to
// be split.
std::string Packet(const std::vector<std::string>& subjects, uint16_t destNode = 1) {
  std::vector<TestPackedMessage> messages;
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    TestPackedMessage m;
    m.subject = subjects[i];
    m.text = "AREA:FIDO_CHAT\r" + subjects[i] + "\r";
    for (std::size_t l = 0; l < (i % 3 == 0 ? 30u : 3u); ++l)
      m.text += "Line " + std::to_string(l) + " of " + subjects[i] + "\r";
    messages.push_back(m);
  }
  return PacketBytes(250, 14, 250, destNode, messages);
}

TEST(Bundles, EveryPacketOfEveryBundleIsTossedOnceBesideTheBarePackets) {
  Bbs bbs;
  // Two ZIP bundles and a 7z one, the names in either letter case, as
  // mailers deliver them, and two bare packets.
  WriteFile(bbs.In("0000FFF1.MO0"), ZipBytes({{"5a000001.pkt", Packet({"Zip 1", "Zip 2"})},
                                              {"5a000002.PKT", Packet({"Zip 3"})},
                                              {"sub/5a000003.pkt", Packet({"Zip 4", "Zip 5", "Zip 6"})}}));
  WriteFile(bbs.In("0000fff1.tu1"), ZipBytes({{"5a000001.pkt", Packet({"Tuesday 1"})}},
                                             ZipOptions{.stored = true}));
  WriteFile(bbs.In("abc.Sak"), SevenZipBytes({{"x.pkt", Packet({"Seven 1", "Seven 2"})}}));
  WriteFile(bbs.In("5a000001.pkt"), Packet({"Bare 1"}));
  WriteFile(bbs.In("zz.pkt"), Packet({"Bare 2"}));
  const RunResult r = bbs.tree.Run({"U"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  std::map<std::string, int> want;
  for (const char* s : {"Zip 1", "Zip 2", "Zip 3", "Zip 4", "Zip 5", "Zip 6", "Tuesday 1",
                        "Seven 1", "Seven 2", "Bare 1", "Bare 2"})
    want[s] = 1;
  EXPECT_EQ(bbs.Subjects(), want) << r.out;
  EXPECT_EQ(CheckBoard(bbs.chat.stem), "");

  // The bundles are gone; their packets lie in the inbound directory under
  // names of the bundle and the entry, tossed as every packet there.
  const std::vector<std::string> names = bbs.Inbound();
  int fromBundles = 0;
  for (const std::string& n : names) {
    EXPECT_FALSE(n == "0000FFF1.MO0" || n == "0000fff1.tu1" || n == "abc.Sak") << n;
    if (n.find('_') == std::string::npos) continue;
    ++fromBundles;
    EXPECT_TRUE(n.ends_with(".pkt")) << n;
    EXPECT_LE(n.size(), 64u) << n;
    EXPECT_NE(r.out.find("  Proceeding to " + bbs.In(n)), std::string::npos) << n;
  }
  EXPECT_EQ(fromBundles, 5) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  Unpacking bundle " + bbs.In("0000FFF1.MO0")})) << r.out;
  for (const char* part : {"0000FFF1_MO0_5a000001_", "0000FFF1_MO0_5a000002_",
                           "0000FFF1_MO0_5a000003_", "0000fff1_tu1_5a000001_", "abc_Sak_x_"})
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [&](const std::string& n) { return n.starts_with(part); }),
              1)
        << part;
  EXPECT_TRUE(std::filesystem::is_empty(bbs.In("tarnwick.unb")));

  // A second run finds only packets it read.
  const RunResult again = bbs.tree.Run({"U"});
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_EQ(bbs.Subjects(), want);
}

// The packets of a bundle are checked as bare ones: a packet for another
// system is kept as .sec, the rest of the bundle tossed.
TEST(Bundles, APacketOfABundleIsCheckedAsABareOne) {
  Bbs bbs;
  WriteFile(bbs.In("0000fff1.we0"), ZipBytes({{"a.pkt", Packet({"For us"})},
                                              {"b.pkt", Packet({"For another"}, 99)}}));
  const RunResult r = bbs.tree.Run({"U"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(bbs.Subjects(), (std::map<std::string, int>{{"For us", 1}}));
  int kept = 0;
  for (const std::string& n : bbs.Inbound())
    if (n.starts_with("0000fff1_we0_b_") && n.ends_with(".sec")) ++kept;
  EXPECT_EQ(kept, 1) << r.out;
  EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
}

// A file of a bundle that is no packet is kept in the inbound directory
// with its line; a directory of it is passed over.
TEST(Bundles, AFileOfABundleThatIsNoPacketIsKept) {
  Bbs bbs;
  WriteFile(bbs.In("0000fff1.fr0"), ZipBytes({{"notes/", "", true},
                                              {"notes/read.me", "Hello, sysop"},
                                              {"a.pkt", Packet({"Friday"})}}));
  const RunResult r = bbs.tree.Run({"U"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(bbs.Subjects(), (std::map<std::string, int>{{"Friday", 1}}));
  std::string other;
  for (const std::string& n : bbs.Inbound())
    if (n.starts_with("0000fff1_fr0_read_")) other = n;
  ASSERT_TRUE(other.ends_with(".me")) << r.out;
  EXPECT_EQ(ReadFile(bbs.In(other)), "Hello, sysop");
  EXPECT_NE(r.out.find("  notes/read.me of the bundle is no packet; kept as " + bbs.In(other)),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(PathExists(bbs.In("0000fff1.fr0")));
}

// A bundle that cannot be unpacked is renamed whole to <name>.bad (or
// <name>_1.bad beside an earlier one), with a line on the screen and on
// standard error, and exit code 1; nothing of it is tossed, and the bare
// packet beside it is.
TEST(Bundles, ABundleThatCannotBeUnpackedIsKeptAsBad) {
  const std::string packet = Packet({"In the bundle 1", "In the bundle 2"});
  std::string badCrc = ZipBytes({{"a.pkt", packet}, {"b.pkt", Packet({"Second"})}}, {.stored = true});
  badCrc[badCrc.find("In the bundle 2")] ^= 1;
  const std::string whole = ZipBytes({{"a.pkt", packet}, {"b.pkt", Packet({"Second"})}});
  struct Case {
    const char* what;
    std::string bytes;
    std::string why;  // a part of its line
  };
  const Case cases[] = {
      {"a bad CRC", badCrc, "damaged: "},
      {"cut short", whole.substr(0, whole.size() / 2), "damaged: "},
      {"ARJ", std::string("\x60\xea\x2a\x00", 4) + std::string(40, 'x'),
       "cannot be unpacked: ARJ archives are not unpacked here"},
      {"ARC", std::string("\x1a\x08", 2) + "A.PKT" + std::string(40, '\0'),
       "cannot be unpacked: ARC archives are not unpacked here"},
      {"no archive", "Just some text, not an archive at all.", "cannot be unpacked: not an archive"},
      {"encrypted", ZipBytes({{"a.pkt", packet}}, {.passphrase = "secret"}), "cannot be unpacked: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs;
    WriteFile(bbs.In("0000FFF1.SU9"), c.bytes);
    WriteFile(bbs.In("0000FFF1.SU9.bad"), "an earlier one");
    WriteFile(bbs.In("5a000001.pkt"), Packet({"Bare"}));
    const RunResult r = bbs.tree.Run({"U"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(ReadFile(bbs.In("0000FFF1.SU9_1.bad")), c.bytes);
    EXPECT_EQ(ReadFile(bbs.In("0000FFF1.SU9.bad")), "an earlier one");
    EXPECT_FALSE(PathExists(bbs.In("0000FFF1.SU9")));
    EXPECT_EQ(bbs.Subjects(), (std::map<std::string, int>{{"Bare", 1}})) << r.out;
    EXPECT_EQ(bbs.Inbound(), (std::vector<std::string>{"0000FFF1.SU9.bad", "0000FFF1.SU9_1.bad",
                                                       "5a000001.pkt", "tarnwick.unb"}));
    EXPECT_TRUE(std::filesystem::is_empty(bbs.In("tarnwick.unb")));
    const std::string line = "  Bundle " + bbs.In("0000FFF1.SU9") + " " + c.why;
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; nothing of it tossed, kept as " + bbs.In("0000FFF1.SU9_1.bad")),
              std::string::npos)
        << r.err;
    // Renamed back, a good one is tossed.
    if (std::string(c.what) == "a bad CRC") {
      WriteFile(bbs.In("0000FFF1.SU9"), whole);
      const RunResult retry = bbs.tree.Run({"U"});
      EXPECT_EQ(retry.exitCode, 0) << retry.out;
      EXPECT_EQ(bbs.Subjects().size(), 4u);
    }
  }
}

// ---- Runs of the binary killed anywhere.


// Three bundles of three packets each, 300 messages.
void LayOutBundles(const Bbs& bbs) {
  int n = 0;
  for (const char* bundle : {"00000001.mo0", "00000001.tu0", "00000002.mo0"}) {
    std::vector<ZipMember> members;
    for (int p = 0; p < 3; ++p) {
      std::vector<std::string> subjects;
      for (int i = 0; i < 33 + p; ++i) subjects.push_back("Message " + std::to_string(n++));
      members.push_back({std::to_string(p) + ".pkt", Packet(subjects)});
    }
    WriteFile(bbs.In(bundle), ZipBytes(members));
  }
}

TEST(Bundles, AKilledRunAndTheRunAfterItStoreEveryMessageOfTheBundlesOnce) {
  Bbs clean;
  LayOutBundles(clean);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(WaitForTarnwick(StartTarnwick(clean.tree.root(), {"U"})), 0);
  const long runTime = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
  std::mt19937 random(23);
  int killed = 0;
  for (int round = 0; round < 5; ++round) {
    Bbs bbs;
    LayOutBundles(bbs);
    const long delay = std::uniform_int_distribution<long>(0, runTime)(random);
    SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
    const pid_t pid = StartTarnwick(bbs.tree.root(), {"U"});
    timespec t{delay / 1000000, (delay % 1000000) * 1000};
    ::nanosleep(&t, nullptr);
    ::kill(pid, SIGKILL);
    if (WaitForTarnwick(pid) == 128 + SIGKILL) ++killed;
    const RunResult again = bbs.tree.Run({"U"});
    ASSERT_EQ(again.exitCode, 0) << again.out;
    for (std::size_t b = 0; b < bbs.tree.boards.size(); ++b)
      for (const char* ext : {".lin", ".mes", ".ptr"})
        EXPECT_TRUE(ReadFile(bbs.tree.boards[b].stem + ext) == ReadFile(clean.tree.boards[b].stem + ext))
            << bbs.tree.boards[b].name << ext << " differs from a run that was not killed";
    EXPECT_EQ(bbs.Inbound(), clean.Inbound());
    if (HasFailure()) return;
  }
  EXPECT_GT(killed, 0) << "no run was killed before its end";
}

}  // namespace
}  // namespace tarnwick::testing
