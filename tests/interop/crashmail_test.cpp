// Interoperability with Debian's crashmail, a FidoNet tosser: the packets
// that `tarnwick P` writes are tossed by crashmail into its own *.msg areas
// with the same names, subjects and text.
#include <gtest/gtest.h>

#include <filesystem>

#include "interop/peers.h"
#include "support/fixtures.h"

namespace tarnwick::testing {
namespace {

// The contents of every file of a directory, one after another.
std::string AllFiles(const std::string& dir) {
  std::string all;
  if (!PathExists(dir)) return all;
  for (const auto& e : std::filesystem::directory_iterator(dir)) all += ReadFile(e.path().string());
  return all;
}

// crashmail as system 2:250/14, which gets FIDO_CHAT and netmail from 250/1.
struct CrashmailSystem {
  std::string program = FindProgram("crashmail");
  TempDir dir;
  std::vector<CrashmailArea> areas = {{"FIDO_CHAT", {"2:250/1.0"}}};

  void Setup(bool importSeenBy) {
    MakeCrashmailDirs(dir.path(), areas);
    WriteFile(dir / "prefs", CrashmailPrefs(dir.path(), "2:250/14.0", {"2:250/1.0"}, areas, importSeenBy));
  }
  // Tosses what lies in its inbound; the log of the run.
  std::string Toss() {
    RunResult toss = RunProgram(dir.path(), program, {"TOSS", "SETTINGS", dir / "prefs"});
    EXPECT_EQ(toss.exitCode, 0) << toss.out;
    return ReadFile(dir / "crashmail.log");
  }
};

// A BBS whose echo board FIDO_CHAT goes to 250/14 and many more systems of
// net 250 (so that the SEEN-BY lines continue on a second line), and whose
// netmail board is board 2.
struct PackingBbs {
  BbsTree t;
  TestBoard chat = t.AddBoard(1, "chat");
  TestBoard mail = t.AddBoard(2, "mail");

  PackingBbs() {
    t.WriteBoardList();
    t.WriteUsers({{"Sysop", "x"}, {"Tarnwick", "secret"}});
    // Setup lines hold 80 characters: the links are given on two AREA lines.
    std::string links1 = "250/14", links2 = "250/1008";
    for (int node = 1000; node < 1008; ++node) links1 += " " + std::to_string(node);
    for (int node = 1009; node < 1016; ++node) links2 += " " + std::to_string(node);
    t.WriteSetup({"NOSETUP", "AREA 1 FIDO_CHAT " + links1, "AREA 1 FIDO_CHAT " + links2 + " 260/3",
                  "EMAIL 2"});
    for (const TestBoard& b : {chat, mail}) t.SetPointer(b, 1, 0);  // the packer is user 1
  }
  // Packs and gives the packet for 250/14.
  std::string Pack() {
    RunResult r = t.Run({"P"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return ReadFile(t.Path("out/00FA000E.out"));
  }
};

TEST(Crashmail, TossesAPacketWrittenByThePackRun) {
  CrashmailSystem cm;
  if (cm.program.empty()) GTEST_SKIP() << "crashmail is missing: install crashmail (apt-get install crashmail)";
  PackingBbs bbs;
  TestHeader echo;
  echo.from = "JOHN SMITH";
  echo.to = "ALL";
  echo.subject = "Echo test";
  bbs.t.AddMessage(bbs.chat, echo, {"A paragraph that the BBS", "wrapped softly.", "", "The end."},
                   {0, 1, 1, 1});
  TestHeader net;
  net.from = "JOHN SMITH";
  net.to = "TEST SYSOP";
  net.subject = "Netmail test";
  net.isPrivate = 1;
  bbs.t.AddMessage(bbs.mail, net, {"TO: 250/14", "Hello over there."});
  std::string packet = bbs.Pack();
  ParsedPacket parsed = ParsePacket(packet);
  ASSERT_EQ(parsed.messages.size(), 2u);
  ASSERT_NE(parsed.messages[0].text.find("1011 \r\nSEEN-BY: 1012 1013 1014 1015 260/3 \r\n"), std::string::npos)
      << parsed.messages[0].text;

  cm.Setup(false);
  WriteFile(cm.dir / "inb/0000000e.pkt", packet);
  std::string log = cm.Toss();
  EXPECT_NE(log.find("Tossing 0000000e.pkt"), std::string::npos) << log;
  EXPECT_NE(log.find("Imported messages:      2"), std::string::npos) << log;
  EXPECT_NE(log.find("Bad messages:      0"), std::string::npos) << log;
  EXPECT_NE(log.find("Duplicate messages:      0"), std::string::npos) << log;
  EXPECT_FALSE(PathExists(cm.dir / "inb/0000000e.pkt"));  // tossed and removed
  EXPECT_FALSE(PathExists(cm.dir / "inb/0000000e.bad"));
  EXPECT_EQ(AllFiles(cm.dir / "msg/BAD"), "");

  std::string chatArea = AllFiles(cm.dir / "msg/FIDO_CHAT");
  EXPECT_NE(chatArea.find("Echo test"), std::string::npos);
  EXPECT_NE(chatArea.find("A paragraph that the BBS"), std::string::npos);
  EXPECT_NE(chatArea.find(" * Origin: (250/1)"), std::string::npos);
  EXPECT_EQ(chatArea.find("SEEN-BY"), std::string::npos);  // not kept by this setup
  std::string netArea = AllFiles(cm.dir / "msg/NETMAIL");
  EXPECT_NE(netArea.find("Netmail test"), std::string::npos);
  EXPECT_NE(netArea.find("Hello over there."), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::testing
