// Interoperability: a packet written by `tarnwick P` is tossed by a real
// FidoNet tosser, Debian's crashmail, without complaint.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixtures.h"

namespace tarnwick::testing {
namespace {

constexpr char kCrashmail[] = "/usr/bin/crashmail";

// The crashmail setup of system 2:250/14, which gets FIDO_CHAT from 250/1.
std::string CrashmailPrefs(const std::string& dir) {
  // Each path hangs off `dir`, so crashmail works in one temporary tree and reads no settings of
  // the host. The tag FIDO_CHAT and the address 250/14 must stay equal to those of the pack run's
  // setup, because the test looks for the echo message in the area of that tag.
  return CrLf({
      "SYSOP \"Test Sysop\"",
      "LOGFILE \"" + dir + "/crashmail.log\"",
      "LOGLEVEL 6",
      "DUPEFILE \"" + dir + "/dupes\" 200",
      "DUPEMODE BAD",
      "LOOPMODE LOG+BAD",
      "DEFAULTZONE 2",
      "INBOUND \"" + dir + "/inb\"",
      "OUTBOUND \"" + dir + "/outb\"",
      "TEMPDIR \"" + dir + "/tmp\"",
      "CREATEPKTDIR \"" + dir + "/tmp\"",
      "PACKETDIR \"" + dir + "/outb\"",
      "STATSFILE \"" + dir + "/stats\"",
      "CHECKSEENBY",
      "AKA 2:250/14.0",
      "DOMAIN \"FidoNet\"",
      "NODE 2:250/1.0 \"\" \"\"",
      "NETMAIL \"NETMAIL\" 2:250/14.0 MSG \"" + dir + "/msg/NETMAIL\"",
      "AREA \"BAD\" 2:250/14.0 MSG \"" + dir + "/msg/BAD\"",
      "AREA \"FIDO_CHAT\" 2:250/14.0 MSG \"" + dir + "/msg/FIDO_CHAT\"",
      "EXPORT 2:250/1.0",
  });
}

// The contents of every file of a directory, one after another.
std::string AllFiles(const std::string& dir) {
  std::string all;
  // `directory_iterator` throws on a missing directory, so that case gives the empty string. The
  // check on the BAD area therefore passes whether crashmail left the directory empty or did not
  // create it.
  if (!PathExists(dir)) return all;
  for (const auto& e : std::filesystem::directory_iterator(dir)) all += ReadFile(e.path().string());
  return all;
}

TEST(Crashmail, TossesAPacketWrittenByThePackRun) {
  if (!PathExists(kCrashmail)) GTEST_SKIP() << "crashmail is missing: install crashmail (apt-get install crashmail)";
  BbsTree t;
  TestBoard chat = t.AddBoard(1, "chat");
  TestBoard mail = t.AddBoard(2, "mail");
  t.WriteBoardList();
  t.WriteUsers({{"Sysop", "x"}, {"Tarnwick", "secret"}});
  // Enough links of net 250 for the SEEN-BY lines to continue on a second line.
  // Setup lines hold 80 characters: the links are given on two AREA lines.
  std::string links1 = "250/14", links2 = "250/1008";
  // A bare node number takes the net before it, so `links1` becomes "250/14 1000 1001 ... 1007".
  // `links2` is used on a setup line of its own and starts with a full address again.
  for (int node = 1000; node < 1008; ++node) links1 += " " + std::to_string(node);
  for (int node = 1009; node < 1016; ++node) links2 += " " + std::to_string(node);
  // The two AREA lines add links to the same board and tag. They are 63 and 66 characters long;
  // one line with every link would need 109.
  t.WriteSetup({"NOSETUP", "AREA 1 FIDO_CHAT " + links1, "AREA 1 FIDO_CHAT " + links2 + " 260/3",
                "EMAIL 2"});
  // Pointer 0 makes message 1 of each board new to the packer.
  for (const TestBoard& b : {chat, mail}) t.SetPointer(b, 1, 0);  // the packer is user 1
  TestHeader echo;
  echo.from = "JOHN SMITH";
  echo.to = "ALL";
  echo.subject = "Echo test";
  // The flag 0 marks the first line as softly wrapped, the 1s are hard line ends, so the packet
  // carries both kinds past the tosser.
  t.AddMessage(chat, echo, {"A paragraph that the BBS", "wrapped softly.", "", "The end."},
               {0, 1, 1, 1});
  TestHeader net;
  net.from = "JOHN SMITH";
  net.to = "TEST SYSOP";
  net.subject = "Netmail test";
  net.isPrivate = 1;
  // The TO line sends the netmail to 250/14, which is also an echo link. Both messages thus land
  // in one packet, and the counts of 2 below rest on that.
  t.AddMessage(mail, net, {"TO: 250/14", "Hello over there."});
  RunResult r = t.Run({"P"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The packet name is the destination in hex, four digits each: net 250 is 00FA, node 14 is 000E.
  std::string packet = ReadFile(t.Path("out/00FA000E.out"));
  ParsedPacket parsed = ParsePacket(packet);
  ASSERT_EQ(parsed.messages.size(), 2u);
  ASSERT_NE(parsed.messages[0].text.find("1011 \r\nSEEN-BY: 1012 1013 1014 1015 260/3 \r\n"), std::string::npos)
      << parsed.messages[0].text;

  TempDir cm;
  for (const char* d : {"inb", "outb", "tmp", "msg"}) MakeDirs(cm / d);
  WriteFile(cm / "prefs", CrashmailPrefs(cm.path()));
  WriteFile(cm / "inb/0000000e.pkt", packet);
  RunResult toss = RunProgram(cm.path(), kCrashmail, {"TOSS", "SETTINGS", cm / "prefs"});
  std::string log = ReadFile(cm / "crashmail.log");
  EXPECT_EQ(toss.exitCode, 0) << toss.out;
  // The log is passed along as the failure text, since crashmail gives its reasons there.
  EXPECT_NE(log.find("Tossing 0000000e.pkt"), std::string::npos) << log;
  EXPECT_NE(log.find("Imported messages:      2"), std::string::npos) << log;
  EXPECT_NE(log.find("Bad messages:      0"), std::string::npos) << log;
  EXPECT_NE(log.find("Duplicate messages:      0"), std::string::npos) << log;
  EXPECT_FALSE(PathExists(cm / "inb/0000000e.pkt"));  // tossed and removed
  EXPECT_FALSE(PathExists(cm / "inb/0000000e.bad"));
  EXPECT_EQ(AllFiles(cm / "msg/BAD"), "");

  std::string chatArea = AllFiles(cm / "msg/FIDO_CHAT");
  EXPECT_NE(chatArea.find("Echo test"), std::string::npos);
  EXPECT_NE(chatArea.find("A paragraph that the BBS"), std::string::npos);
  EXPECT_NE(chatArea.find(" * Origin: (250/1)"), std::string::npos);
  EXPECT_EQ(chatArea.find("SEEN-BY"), std::string::npos);  // not kept by this setup
  std::string netArea = AllFiles(cm / "msg/NETMAIL");
  EXPECT_NE(netArea.find("Netmail test"), std::string::npos);
  EXPECT_NE(netArea.find("Hello over there."), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::testing
