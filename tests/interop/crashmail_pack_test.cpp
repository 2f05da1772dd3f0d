// Interoperability with Debian's crashmail, a FidoNet tosser: the packets
// that `tarnwick P` writes are tossed by crashmail into its own *.msg areas
// with the same names, subjects and text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "interop/peers.h"
#include "support/fixtures.h"

namespace tarnwick::testing {
namespace {

const std::string kSkip = "crashmail is missing: install crashmail (apt-get install crashmail)";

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
  std::vector<std::string> links = {"2:250/1.0"};

  void Setup(bool importSeenBy) {
    // The areas name the links without their packet passwords.
    std::vector<std::string> addresses;
    for (const std::string& l : links) addresses.push_back(l.substr(0, l.find(' ')));
    std::vector<CrashmailArea> areas = {{"FIDO_CHAT", addresses}};
    MakeCrashmailDirs(dir.path(), areas);
    WriteFile(dir / "prefs", CrashmailPrefs(dir.path(), "2:250/14.0", links, areas, importSeenBy));
  }
  // Tosses what lies in its inbound; the log of the run.
  std::string Toss() {
    RunResult toss = RunProgram(dir.path(), program, {"TOSS", "SETTINGS", dir / "prefs"});
    EXPECT_EQ(toss.exitCode, 0) << toss.out;
    return ReadFile(dir / "crashmail.log");
  }
  // The toss of 0000000e.pkt imported its two messages and found none bad.
  void ExpectBothImported(const std::string& log) const {
    EXPECT_NE(log.find("Imported messages:      2"), std::string::npos) << log;
    EXPECT_NE(log.find("Bad messages:      0"), std::string::npos) << log;
    EXPECT_FALSE(PathExists(dir / "inb/0000000e.bad"));
    EXPECT_EQ(AllFiles(dir / "msg/BAD"), "");
  }
};

// A BBS whose echo board FIDO_CHAT goes to 250/14 and many more systems of
// net 250 (so that the SEEN-BY lines continue on a second line), and whose
// netmail board is board 2.
struct PackingBbs {
  BbsTree t;
  TestBoard chat = t.AddBoard(1, "chat");
  TestBoard mail = t.AddBoard(2, "mail");

  explicit PackingBbs(const std::vector<std::string>& extra = {}) {
    t.WriteBoardList();
    t.WriteUsers({{"Sysop", "x"}, {"Tarnwick", "secret"}});
    // Setup lines hold 80 characters: the links are given on two AREA lines.
    std::string links1 = "250/14", links2 = "250/1008";
    for (int node = 1000; node < 1008; ++node) links1 += " " + std::to_string(node);
    for (int node = 1009; node < 1016; ++node) links2 += " " + std::to_string(node);
    std::vector<std::string> lines = {"NOSETUP"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    for (const std::string& l : {"AREA 1 FIDO_CHAT " + links1,
                                 "AREA 1 FIDO_CHAT " + links2 + " 260/3", std::string("EMAIL 2")})
      lines.push_back(l);
    t.WriteSetup(lines);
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
  if (cm.program.empty()) GTEST_SKIP() << kSkip;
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
  ASSERT_NE(parsed.messages[0].text.find("1011 \r\nSEEN-BY: 250/1012 1013 1014 1015 260/3 \r\n"),
            std::string::npos)
      << parsed.messages[0].text;

  cm.Setup(false);
  WriteFile(cm.dir / "inb/0000000e.pkt", packet);
  std::string log = cm.Toss();
  EXPECT_NE(log.find("Tossing 0000000e.pkt"), std::string::npos) << log;
  cm.ExpectBothImported(log);
  EXPECT_NE(log.find("Duplicate messages:      0"), std::string::npos) << log;
  EXPECT_FALSE(PathExists(cm.dir / "inb/0000000e.pkt"));  // tossed and removed

  std::string chatArea = AllFiles(cm.dir / "msg/FIDO_CHAT");
  EXPECT_NE(chatArea.find("Echo test"), std::string::npos);
  EXPECT_NE(chatArea.find("A paragraph that the BBS"), std::string::npos);
  EXPECT_NE(chatArea.find(" * Origin: (250/1)"), std::string::npos);
  EXPECT_EQ(chatArea.find("SEEN-BY"), std::string::npos);  // not kept by this setup
  std::string netArea = AllFiles(cm.dir / "msg/NETMAIL");
  EXPECT_NE(netArea.find("Netmail test"), std::string::npos);
  EXPECT_NE(netArea.find("Hello over there."), std::string::npos);
}

// A message sent again carries the MSGID it had: crashmail knows it for a
// dupe and does not toss it a second time.
TEST(Crashmail, DropsATarnwickMessageSentTwiceAsADupe) {
  CrashmailSystem cm;
  if (cm.program.empty()) GTEST_SKIP() << kSkip;
  PackingBbs bbs;
  TestHeader echo;
  echo.from = "JOHN SMITH";
  echo.to = "ALL";
  echo.subject = "Sent twice";
  bbs.t.AddMessage(bbs.chat, echo, {"Only once, please."});
  const std::string first = bbs.Pack();
  ASSERT_TRUE(std::filesystem::remove(bbs.t.Path("out/00FA000E.out")));
  ASSERT_EQ(bbs.t.Run({"P1,1"}).exitCode, 0);
  const std::string again = ReadFile(bbs.t.Path("out/00FA000E.out"));
  ASSERT_EQ(ParsePacket(again).messages.at(0).msgid, ParsePacket(first).messages.at(0).msgid);

  cm.Setup(false);
  WriteFile(cm.dir / "inb/0000000e.pkt", first);
  std::string log = cm.Toss();
  EXPECT_NE(log.find("Duplicate messages:      0"), std::string::npos) << log;
  WriteFile(cm.dir / "inb/0000000f.pkt", again);
  log = cm.Toss();
  EXPECT_NE(log.find("Duplicate messages:      1"), std::string::npos) << log;
  const std::string chatArea = AllFiles(cm.dir / "msg/FIDO_CHAT");
  const std::size_t copy = chatArea.find("Only once, please.");
  ASSERT_NE(copy, std::string::npos);
  EXPECT_EQ(chatArea.find("Only once, please.", copy + 1), std::string::npos);
}

// A hub with a packet password for us takes our packets only with it.
TEST(Crashmail, AHubWithAPacketPasswordTakesOurPacketsWithIt) {
  for (const bool withPassword : {true, false}) {
    SCOPED_TRACE(withPassword ? "PASSWORD set" : "no PASSWORD");
    CrashmailSystem cm;
    if (cm.program.empty()) GTEST_SKIP() << kSkip;
    cm.links = {"2:250/1.0 SeCrEt"};
    PackingBbs bbs(withPassword ? std::vector<std::string>{"ORIGIN 2:250/1", "PASSWORD 2:250/14 SeCrEt"}
                                : std::vector<std::string>{"ORIGIN 2:250/1"});
    TestHeader echo;
    echo.subject = "Echo test";
    bbs.t.AddMessage(bbs.chat, echo, {"Hello."});
    TestHeader net;
    net.to = "TEST SYSOP";
    net.subject = "Netmail test";
    bbs.t.AddMessage(bbs.mail, net, {"TO: 250/14", "Hello over there."});
    const std::string packet = bbs.Pack();
    cm.Setup(false);
    WriteFile(cm.dir / "inb/0000000e.pkt", packet);
    const std::string log = cm.Toss();
    if (withPassword) {
      cm.ExpectBothImported(log);
    } else {
      EXPECT_NE(log.find("password"), std::string::npos) << log;
      EXPECT_EQ(log.find("Imported messages:      2"), std::string::npos) << log;
    }
  }
}

// Answers to netmail from a point of the hub, and from another zone, go
// into the hub's packet (the other zone through ROUTE), and crashmail at the
// far end tosses them as netmail for those systems.
TEST(Crashmail, AnswersToAPointAndToAnotherZoneAreRoutedThroughTheHub) {
  CrashmailSystem cm;
  if (cm.program.empty()) GTEST_SKIP() << kSkip;
  PackingBbs bbs({"ORIGIN 2:250/1", "ROUTE 2:250/14"});
  TestHeader fromPoint;
  fromPoint.from = "PAT POINT";
  fromPoint.to = "JOHN SMITH";
  fromPoint.subject = "From a point";
  bbs.t.AddMessage(bbs.mail, fromPoint, {"ORIGIN:2:250/14.5 ", "Hello from the point."});
  TestHeader fromAfar = fromPoint;
  fromAfar.from = "ZED ZONE";
  fromAfar.subject = "From afar";
  bbs.t.AddMessage(bbs.mail, fromAfar, {"ORIGIN:1:260/3 ", "Hello from zone 1."});
  for (int i = 1; i <= 2; ++i) {
    TestHeader answer;
    answer.from = "JOHN SMITH";
    answer.to = i == 1 ? "PAT POINT" : "ZED ZONE";
    answer.subject = i == 1 ? "Re: From a point" : "Re: From afar";
    answer.replyTo = static_cast<uint16_t>(i);
    bbs.t.AddMessage(bbs.mail, answer, {"An answer."});
  }
  const std::string packet = bbs.Pack();
  ParsedPacket parsed = ParsePacket(packet);
  ASSERT_EQ(parsed.messages.size(), 2u);
  EXPECT_EQ(parsed.messages[0].destNode, 14);
  EXPECT_NE(parsed.messages[0].text.find("\x01TOPT 5\r"), std::string::npos);
  EXPECT_EQ(parsed.messages[1].destNet, 260);  // still addressed to the final node
  EXPECT_EQ(parsed.messages[1].destNode, 3);
  EXPECT_NE(parsed.messages[1].text.find("\x01INTL 1:260/3 2:250/1\r"), std::string::npos);
  EXPECT_EQ(parsed.messages[1].text.find("SEEN-BY"), std::string::npos);

  // crashmail routes netmail for its point and for zone 1 on: it read both
  // addresses (TOPT; INTL) as the final ones.
  cm.Setup(false);
  WriteFile(cm.dir / "prefs", ReadFile(cm.dir / "prefs") +
                                  "ROUTE \"2:250/14.5\" \"2:250/14.5\" 2:250/14.0\n"
                                  "ROUTE \"1:*\" \"1:260/3\" 2:250/14.0\n");
  WriteFile(cm.dir / "inb/0000000e.pkt", packet);
  const std::string log = cm.Toss();
  EXPECT_NE(log.find("Tossing 0000000e.pkt"), std::string::npos) << log;
  EXPECT_NE(log.find("Routed netmails:      2"), std::string::npos) << log;
  EXPECT_NE(log.find("Bad messages:      0"), std::string::npos) << log;
}

TEST(Crashmail, StoresTheNamesSubjectsAndTextOfThePackedMessages) {
  CrashmailSystem cm;
  if (cm.program.empty()) GTEST_SKIP() << kSkip;
  PackingBbs bbs;
  TestHeader echo;
  echo.from = "JOHN SMITH";
  echo.to = "ALL";
  echo.subject = "Echo test";
  echo.date = "12/24/95";
  echo.time = "23:59:58";
  bbs.t.AddMessage(bbs.chat, echo, {"A paragraph that the BBS", "wrapped softly.", "", "The end."},
                   {0, 1, 1, 1});
  TestHeader reply;
  reply.from = "MARY-ANN O'NEIL";
  reply.to = "JOHN SMITH";
  reply.subject = "Re: Echo test";
  reply.replyTo = 1;  // an answer to the message above
  bbs.t.AddMessage(bbs.chat, reply, {"Quite so."});
  TestHeader net;
  net.from = "JOHN SMITH";
  net.to = "TEST SYSOP";
  net.subject = "Netmail test";
  net.isPrivate = 1;
  bbs.t.AddMessage(bbs.mail, net, {"TO: 250/14", "Hello over there."});
  std::string packet = bbs.Pack();
  ASSERT_EQ(ParsePacket(packet).messages.size(), 3u);

  cm.Setup(true);
  WriteFile(cm.dir / "inb/0000000e.pkt", packet);
  std::string log = cm.Toss();
  EXPECT_NE(log.find("Imported messages:      3"), std::string::npos) << log;

  std::vector<StoredMsg> chat = ReadMsgArea(cm.dir / "msg/FIDO_CHAT");
  ASSERT_EQ(chat.size(), 2u) << log;
  EXPECT_EQ(chat[0].from, "John Smith");
  EXPECT_EQ(chat[0].to, "All");
  EXPECT_EQ(chat[0].subject, "Echo test");
  EXPECT_EQ(chat[0].dateTime, "24 Dec 95  23:59:58");
  EXPECT_EQ(chat[0].attribute & 1, 0);
  // The text as written, up to the origin line; crashmail keeps the soft
  // line break (byte 141) that joins the two lines of one paragraph.
  std::vector<std::string> lines = FidoLines(chat[0].text);
  std::vector<std::string> text = WithoutKludges(lines);
  ASSERT_GE(text.size(), 6u) << chat[0].text;
  EXPECT_EQ(std::vector<std::string>(text.begin(), text.begin() + 6),
            (std::vector<std::string>{"A paragraph that the BBS \x8dwrapped softly.", "", "The end.",
                                      "---Tarnwick v2.41 Beta", " * Origin: (250/1)", ""}))
      << chat[0].text;
  // crashmail rewrites the SEEN-BY lines in its own order; they name the
  // same systems: ours, every link and itself, once each.
  std::vector<std::string> seenBy = SeenByAddresses(text);
  std::sort(seenBy.begin(), seenBy.end());
  std::vector<std::string> want = {"250/1", "250/14", "260/3"};
  for (int node = 1000; node < 1016; ++node) want.push_back("250/" + std::to_string(node));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(seenBy, want) << chat[0].text;
  for (std::size_t i = 6; i < text.size(); ++i)
    EXPECT_EQ(text[i].rfind("SEEN-BY: ", 0), 0u) << "line " << i << ": " << text[i];
  // Our MSGID, and our PATH line, to which crashmail has added itself as
  // it tossed.
  const std::vector<std::string> kludges = Kludges(lines);
  ASSERT_EQ(kludges.size(), 3u) << chat[0].text;
  EXPECT_TRUE(IsOwnMsgid(kludges[0])) << kludges[0];
  EXPECT_EQ(std::vector<std::string>(kludges.begin() + 1, kludges.end()),
            (std::vector<std::string>{"CHRS: IBMPC 2", "PATH: 250/1 14"}))
      << chat[0].text;

  EXPECT_EQ(chat[1].from, "Mary-ann O'neil");
  EXPECT_EQ(chat[1].to, "John Smith");
  EXPECT_EQ(chat[1].subject, "Re: Echo test");
  EXPECT_EQ(chat[1].dateTime, "07 Mar 95  14:05:09");
  EXPECT_EQ(WithoutKludges(FidoLines(chat[1].text))[0], "Quite so.");
  // The answer names the MSGID of the message it answers.
  const std::vector<std::string> answerKludges = Kludges(FidoLines(chat[1].text));
  ASSERT_GE(answerKludges.size(), 2u) << chat[1].text;
  EXPECT_TRUE(IsOwnMsgid(answerKludges[0])) << answerKludges[0];
  EXPECT_NE(answerKludges[0], kludges[0]);
  EXPECT_EQ(answerKludges[1], "REPLY: " + kludges[0].substr(7)) << chat[1].text;

  std::vector<StoredMsg> netmail = ReadMsgArea(cm.dir / "msg/NETMAIL");
  ASSERT_EQ(netmail.size(), 1u) << log;
  EXPECT_EQ(netmail[0].from, "John Smith");
  EXPECT_EQ(netmail[0].to, "Test Sysop");
  EXPECT_EQ(netmail[0].subject, "Netmail test");
  EXPECT_EQ(netmail[0].dateTime, "07 Mar 95  14:05:09");
  EXPECT_EQ(netmail[0].origNet, 250);
  EXPECT_EQ(netmail[0].origNode, 1);
  EXPECT_EQ(netmail[0].destNet, 250);
  EXPECT_EQ(netmail[0].destNode, 14);
  EXPECT_EQ(netmail[0].attribute & 1, 1);  // private
  std::vector<std::string> netLines = FidoLines(netmail[0].text);
  std::vector<std::string> netText = WithoutKludges(netLines);
  // The TO line is not sent; crashmail ends the text with one more CR.
  EXPECT_EQ(netText, (std::vector<std::string>{"Hello over there.", "---Tarnwick v2.41 Beta",
                                               " * Origin: (250/1)", ""}))
      << netmail[0].text;
  const std::vector<std::string> netKludges = Kludges(netLines);
  ASSERT_EQ(netKludges.size(), 3u) << netmail[0].text;
  EXPECT_TRUE(IsOwnMsgid(netKludges[0])) << netKludges[0];
  EXPECT_EQ(std::vector<std::string>(netKludges.begin() + 1, netKludges.end()),
            (std::vector<std::string>{"CHRS: IBMPC 2", "PATH: 250/1"}))
      << netmail[0].text;
  EXPECT_EQ(AllFiles(cm.dir / "msg/BAD"), "");
}

TEST(Crashmail, TossesNamesThatTheBbsHoldsLongerThanThePacketDoes) {
  CrashmailSystem cm;
  if (cm.program.empty()) GTEST_SKIP() << kSkip;
  // A user name of 37 characters, the most the BBS keeps, and a NAME rule
  // whose net name has 50: each goes out as its first 35 characters.
  const std::string longName = "ALEXANDRA BARTHOLOMEW VON WINTERFELDT";
  const std::string netName = "MAXIMILIAN ALEXANDER FREIHERR VON UND ZU WALDSTEIN";
  PackingBbs bbs({"NAME John Smith:" + netName + "."});
  TestHeader echo;
  echo.from = "JOHN SMITH";
  echo.to = longName;
  echo.subject = "Long names";
  bbs.t.AddMessage(bbs.chat, echo, {"Hello."});
  TestHeader net;
  net.from = longName;
  net.to = "TEST SYSOP";
  net.subject = "Long sender";
  bbs.t.AddMessage(bbs.mail, net, {"TO: 250/14", "Hello over there."});
  std::string packet = bbs.Pack();
  ASSERT_EQ(ParsePacket(packet).messages.size(), 2u);

  cm.Setup(false);
  WriteFile(cm.dir / "inb/0000000e.pkt", packet);
  std::string log = cm.Toss();
  EXPECT_EQ(log.find("too long"), std::string::npos) << log;
  cm.ExpectBothImported(log);
  std::vector<StoredMsg> chat = ReadMsgArea(cm.dir / "msg/FIDO_CHAT");
  ASSERT_EQ(chat.size(), 1u) << log;
  EXPECT_EQ(chat[0].to, "Alexandra Bartholomew Von Winterfel");
  EXPECT_EQ(chat[0].from, netName.substr(0, 35));
  EXPECT_EQ(chat[0].subject, "Long names");
  std::vector<StoredMsg> netmail = ReadMsgArea(cm.dir / "msg/NETMAIL");
  ASSERT_EQ(netmail.size(), 1u) << log;
  EXPECT_EQ(netmail[0].from, "Alexandra Bartholomew Von Winterfel");
  EXPECT_EQ(netmail[0].to, "Test Sysop");
  EXPECT_EQ(netmail[0].subject, "Long sender");
}

TEST(Crashmail, TossesAPacketThatNamesTheZoneOfOrigin) {
  CrashmailSystem cm;
  if (cm.program.empty()) GTEST_SKIP() << kSkip;
  // crashmail is 2:250/14; our system names its zone, and so does the TO
  // line of the netmail message.
  PackingBbs bbs({"ORIGIN 2:250/1"});
  TestHeader echo;
  echo.from = "JOHN SMITH";
  echo.to = "ALL";
  echo.subject = "Echo in zone 2";
  bbs.t.AddMessage(bbs.chat, echo, {"Hello."});
  TestHeader net;
  net.from = "JOHN SMITH";
  net.to = "TEST SYSOP";
  net.subject = "Netmail in zone 2";
  bbs.t.AddMessage(bbs.mail, net, {"TO: 2:250/14", "Hello over there."});
  std::string packet = bbs.Pack();
  ASSERT_EQ(ParsePacket(packet).messages.size(), 2u);
  EXPECT_EQ(packet.substr(34, 4), std::string("\x02\0\x02\0", 4));  // origZone, destZone

  cm.Setup(false);
  WriteFile(cm.dir / "inb/0000000e.pkt", packet);
  std::string log = cm.Toss();
  EXPECT_NE(log.find("Tossing 0000000e.pkt ("), std::string::npos) << log;
  EXPECT_NE(log.find(") from 2:250/1.0"), std::string::npos) << log;
  cm.ExpectBothImported(log);
  std::vector<StoredMsg> chat = ReadMsgArea(cm.dir / "msg/FIDO_CHAT");
  ASSERT_EQ(chat.size(), 1u) << log;
  EXPECT_EQ(chat[0].subject, "Echo in zone 2");
  // The origin line ends with the full address, the zone included.
  EXPECT_NE(chat[0].text.find(" * Origin: (2:250/1)\r"), std::string::npos) << chat[0].text;
  std::vector<StoredMsg> netmail = ReadMsgArea(cm.dir / "msg/NETMAIL");
  ASSERT_EQ(netmail.size(), 1u) << log;
  EXPECT_EQ(netmail[0].subject, "Netmail in zone 2");
  EXPECT_EQ(netmail[0].origZone, 2) << netmail[0].text;
  EXPECT_EQ(netmail[0].destZone, 2);
  EXPECT_EQ(netmail[0].origNet, 250);
  EXPECT_EQ(netmail[0].origNode, 1);
  EXPECT_EQ(netmail[0].destNet, 250);
  EXPECT_EQ(netmail[0].destNode, 14);
  EXPECT_EQ(WithoutKludges(FidoLines(netmail[0].text))[0], "Hello over there.");
}

TEST(Crashmail, SendsTheEchomailOnOnlyToSystemsNotInItsSeenByLines) {
  CrashmailSystem cm;
  if (cm.program.empty()) GTEST_SKIP() << kSkip;
  PackingBbs bbs;
  TestHeader echo;
  echo.from = "JOHN SMITH";
  echo.to = "ALL";
  echo.subject = "Echo test";
  bbs.t.AddMessage(bbs.chat, echo, {"Hello."});
  std::string packet = bbs.Pack();
  // 250/1012 stands on the second SEEN-BY line; 250/2000 on none.
  ASSERT_NE(ParsePacket(packet).messages.at(0).text.find("\r\nSEEN-BY: 250/1012 "), std::string::npos);

  cm.links = {"2:250/1.0", "2:250/1012.0", "2:250/2000.0"};
  cm.Setup(false);
  WriteFile(cm.dir / "inb/0000000e.pkt", packet);
  std::string log = cm.Toss();
  EXPECT_NE(log.find("Imported messages:      1"), std::string::npos) << log;
  // crashmail's outbound: a flow file per system it sends the message to.
  EXPECT_TRUE(PathExists(cm.dir / "outb/00fa07d0.flo")) << log;   // 250/2000
  EXPECT_FALSE(PathExists(cm.dir / "outb/00fa03f4.flo")) << log;  // 250/1012 has it
  EXPECT_FALSE(PathExists(cm.dir / "outb/00fa0001.flo")) << log;  // 250/1 sent it
}

}  // namespace
}  // namespace tarnwick::testing
