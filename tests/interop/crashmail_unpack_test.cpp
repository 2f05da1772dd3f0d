// Interoperability with Debian's crashmail: packets made by its crashwrite,
// and echomail that crashmail itself tosses on to us (with its SEEN-BY and
// PATH lines), are unpacked by `tarnwick U` into the right boards with the
// right headers and text.
#include <gtest/gtest.h>

#include <filesystem>

#include "interop/peers.h"
#include "support/fixtures.h"

namespace tarnwick::testing {
namespace {

const std::string kSkip = "crashmail is missing: install crashmail (apt-get install crashmail)";

// Runs crashwrite in a directory of its own (it names its packets after the
// clock) with the text given; the bytes of the packet it made.
std::string Crashwrite(const std::string& program, std::vector<std::string> args, const std::string& text) {
  TempDir d;
  WriteFile(d / "text.txt", text);
  args.insert(args.begin(), {"DIR", d.path()});
  args.insert(args.end(), {"TEXT", d / "text.txt"});
  RunResult r = RunProgram(d.path(), program, args);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::string packet;
  for (const auto& e : std::filesystem::directory_iterator(d.path()))
    if (e.path().extension() == ".pkt") packet = ReadFile(e.path().string());
  EXPECT_FALSE(packet.empty()) << r.out;
  return packet;
}

// MM/DD/YY and HH:MM:SS of a packed message's "DD Mon YY  HH:MM:SS".
std::pair<std::string, std::string> BbsDateTime(const std::string& dateTime) {
  const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::size_t m = months.find(dateTime.substr(3, 3)) / 3 + 1;
  std::string mm = (m < 10 ? "0" : "") + std::to_string(m);
  return {mm + "/" + dateTime.substr(0, 2) + "/" + dateTime.substr(7, 2), dateTime.substr(11, 8)};
}

// Our BBS, 250/1: FIDO_CHAT on board 1, netmail on board 2, the DUMP area
// on board 3; TEST SYSOP is a user.
struct UnpackingBbs {
  BbsTree t;
  TestBoard chat = t.AddBoard(1, "chat");
  TestBoard mail = t.AddBoard(2, "mail");
  TestBoard dump = t.AddBoard(3, "dump");

  explicit UnpackingBbs(const std::vector<std::string>& extraSetup = {}) {
    t.WriteBoardList();
    t.WriteUsers({{"Sysop", "x"}, {"Tarnwick", "secret"}, {"TEST SYSOP", "y"}});
    std::vector<std::string> setup = {"NOSETUP", "AREA 1 FIDO_CHAT 250/14", "AREA 3 DUMP", "EMAIL 2"};
    setup.insert(setup.end(), extraSetup.begin(), extraSetup.end());
    t.WriteSetup(setup);
    MakeDirs(t.Path("in"));
  }
};

// Expects a stored header to carry what the packed message said.
void ExpectHeader(const TestHeader& h, const TestPackedMessage& m, const std::string& from,
                  const std::string& to, uint8_t board) {
  EXPECT_EQ(h.from, from);
  EXPECT_EQ(h.to, to);
  EXPECT_EQ(h.subject, m.subject);
  auto [date, time] = BbsDateTime(m.dateTime);
  EXPECT_EQ(h.date, date) << m.dateTime;
  EXPECT_EQ(h.time, time) << m.dateTime;
  EXPECT_EQ(h.isPrivate, m.attribute & 1);
  EXPECT_EQ(h.board, board);
  EXPECT_EQ(h.deleted, 0);
  EXPECT_EQ(h.received, 0);
  EXPECT_EQ(h.replyTo, 0);
  EXPECT_EQ(h.nextReply, 0);
}

TEST(Crashwrite, PacketsAreUnpackedIntoTheirBoards) {
  std::string crashwrite = FindProgram("crashwrite");
  if (crashwrite.empty()) GTEST_SKIP() << kSkip;
  const std::string words = "word word word word word word word word word word word word word word word "
                            "word word word word word";  // 99 characters
  const std::vector<std::string> from = {"FROMNAME", "john doe", "FROMADDR", "2:250/14"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), from.begin(), from.end());
    return more;
  };
  // Echomail with a kludge line of its own, a code page 437 letter and a
  // line too long for the BBS; crashwrite adds a MSGID line.
  std::string echo = Crashwrite(crashwrite,
                                with({"TONAME", "All", "TOADDR", "2:250/1", "SUBJECT", "Greetings, BBS",
                                      "AREA", "FIDO_CHAT", "ORIGIN", "A far system"}),
                                "Hello, Tarnwick.\n\x01" "CHRS: IBM 2\nA line with \x81mlaut.\n\n" + words + "\n");
  // Netmail to a user (crashwrite adds INTL and MSGID lines), to someone
  // unknown, and echomail of an area that this BBS does not carry.
  std::string toUser = Crashwrite(crashwrite,
                                  with({"TONAME", "Test Sysop", "TOADDR", "2:250/1", "SUBJECT", "A private word"}),
                                  "Hi Sysop,\n\x01" "FAKE: a kludge line of the text\nsee you.\n");
  std::string toStranger = Crashwrite(
      crashwrite, with({"TONAME", "Nobody Here", "TOADDR", "2:250/1", "SUBJECT", "Lost?"}), "Anyone?\n");
  std::string otherArea = Crashwrite(crashwrite,
                                     with({"TONAME", "All", "TOADDR", "2:250/1", "SUBJECT", "Elsewhere",
                                           "AREA", "UNKNOWN_ECHO", "ORIGIN", "Far"}),
                                     "Not carried here.\n");
  std::vector<ParsedPacket> parsed;
  for (const std::string* p : {&echo, &toUser, &toStranger, &otherArea}) {
    parsed.push_back(ParsePacket(*p));
    ASSERT_EQ(parsed.back().messages.size(), 1u);
    const std::string& text = parsed.back().messages[0].text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << "line ends are CR alone";
    EXPECT_EQ(parsed.back().messages[0].msgid.rfind("2:250/14", 0), 0u) << text;
  }
  EXPECT_NE(parsed[1].messages[0].text.find("\x01INTL "), std::string::npos);
  EXPECT_EQ(parsed[1].messages[0].attribute & 1, 1);  // netmail is private
  EXPECT_EQ(parsed[0].messages[0].attribute & 1, 0);

  UnpackingBbs bbs;
  WriteFile(bbs.t.Path("in/1.pkt"), echo);
  WriteFile(bbs.t.Path("in/2.pkt"), toUser);
  WriteFile(bbs.t.Path("in/3.pkt"), toStranger);
  WriteFile(bbs.t.Path("in/4.pkt"), otherArea);
  RunResult r = bbs.t.Run({"U"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> out = Lines(r.out);
  EXPECT_TRUE(ContainsRun(out, {"  --Orig: 250/14; Dest: 250/1; Product: 254",
                                "  --Fr: JOHN DOE; To: ALL; Su: Greetings, BBS; Not Private",
                                "  Area line is FIDO_CHAT"}))
      << r.out;
  EXPECT_TRUE(ContainsRun(out, {"  --Fr: JOHN DOE; To: TEST SYSOP; Su: A private word; Private"})) << r.out;

  // The echomail, on its area's board.
  std::vector<TestHeader> chat = bbs.t.Headers(bbs.chat);
  ASSERT_EQ(chat.size(), 1u) << r.out;
  ExpectHeader(chat[0], parsed[0].messages[0], "JOHN DOE", "ALL", 1);
  std::vector<std::string> lines = bbs.t.MessageText(bbs.chat, chat[0]);
  ASSERT_EQ(lines.size(), 8u) << r.out;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7),
            (std::vector<std::string>{"ORIGIN:250/14 ", "Hello, Tarnwick.", "A line with \x81mlaut.", "",
                                      words.substr(0, 75), words.substr(75), lines[6]}));
  EXPECT_EQ(lines[6].rfind("--- CrashWrite", 0), 0u) << lines[6];  // its tear line
  EXPECT_EQ(lines[7], " * Origin: A far system (2:250/14.0)");  // the text's last line
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find('\x01'), std::string::npos) << l;
    EXPECT_EQ(l.find("MSGID"), std::string::npos) << l;
    EXPECT_EQ(l.find('\r'), std::string::npos) << l;
  }

  // The netmail to a user, on the EMAIL board.
  std::vector<TestHeader> mail = bbs.t.Headers(bbs.mail);
  ASSERT_EQ(mail.size(), 1u) << r.out;
  ExpectHeader(mail[0], parsed[1].messages[0], "JOHN DOE", "TEST SYSOP", 2);
  EXPECT_EQ(mail[0].isPrivate, 1);
  EXPECT_EQ(bbs.t.MessageText(bbs.mail, mail[0]),
            (std::vector<std::string>{"ORIGIN:2:250/14 ", "Hi Sysop,", "see you."}));

  // The rest, on the DUMP board, in packet order.
  std::vector<TestHeader> dump = bbs.t.Headers(bbs.dump);
  ASSERT_EQ(dump.size(), 2u) << r.out;
  ExpectHeader(dump[0], parsed[2].messages[0], "JOHN DOE", "NOBODY HERE", 3);
  EXPECT_EQ(bbs.t.MessageText(bbs.dump, dump[0]), (std::vector<std::string>{"ORIGIN:2:250/14 ", "Anyone?"}));
  ExpectHeader(dump[1], parsed[3].messages[0], "JOHN DOE", "ALL", 3);
  std::vector<std::string> dumped = bbs.t.MessageText(bbs.dump, dump[1]);
  ASSERT_GE(dumped.size(), 2u);
  EXPECT_EQ(dumped[0], "ORIGIN:250/14 ");
  EXPECT_EQ(dumped[1], "Not carried here.");
  EXPECT_EQ(dumped.back(), " * Origin: Far (2:250/14.0)");

  // The packets stay where they were, unchanged.
  EXPECT_EQ(ReadFile(bbs.t.Path("in/1.pkt")), echo);
}

// crashmail, 2:250/14, tosses echomail from its downlink 250/20 and sends it
// on to us, 250/1: the packet a real tosser writes, SEEN-BY and PATH lines
// included; the packet's path is read from crashmail's flow file for us.
std::string TossedOnByCrashmail(const std::string& crashwrite, const std::string& crashmail,
                                const std::string& passwordForUs = "") {
  std::string fromDownlink = Crashwrite(crashwrite,
                                        {"FROMNAME", "Eve Downlink", "FROMADDR", "2:250/20", "TONAME", "All",
                                         "TOADDR", "2:250/14", "SUBJECT", "Passed along", "AREA", "FIDO_CHAT",
                                         "ORIGIN", "Downstream"},
                                        "Through a tosser.\n");
  TempDir cm;
  std::vector<CrashmailArea> areas = {{"FIDO_CHAT", {"2:250/20.0", "2:250/1.0"}}};
  MakeCrashmailDirs(cm.path(), areas);
  const std::string us = passwordForUs.empty() ? "2:250/1.0" : "2:250/1.0 " + passwordForUs;
  WriteFile(cm / "prefs", CrashmailPrefs(cm.path(), "2:250/14.0", {"2:250/20.0", us}, areas, false));
  WriteFile(cm / "inb/00000001.pkt", fromDownlink);
  RunResult toss = RunProgram(cm.path(), crashmail, {"TOSS", "SETTINGS", cm / "prefs"});
  EXPECT_EQ(toss.exitCode, 0) << toss.out;
  std::string log = ReadFile(cm / "crashmail.log");
  // The flow file lists the files to send, a leading ^ meaning "delete after".
  std::string flow = ReadFile(cm / "outb/00fa0001.flo");
  EXPECT_FALSE(flow.empty()) << log;
  std::string path = flow.substr(0, flow.find_first_of("\r\n"));
  if (!path.empty() && (path[0] == '^' || path[0] == '#' || path[0] == '~')) path.erase(0, 1);
  std::string packet = ReadFile(path);
  EXPECT_FALSE(packet.empty()) << flow << log;
  return packet;
}

TEST(Crashmail, EchomailTossedOnByCrashmailIsUnpackedWithOrWithoutItsSeenByLines) {
  std::string crashwrite = FindProgram("crashwrite"), crashmail = FindProgram("crashmail");
  if (crashwrite.empty() || crashmail.empty()) GTEST_SKIP() << kSkip;
  std::string packet = TossedOnByCrashmail(crashwrite, crashmail);
  ASSERT_FALSE(packet.empty());
  ParsedPacket parsed = ParsePacket(packet);
  ASSERT_EQ(parsed.messages.size(), 1u);
  const TestPackedMessage& m = parsed.messages[0];
  EXPECT_EQ(m.origNet, 250);
  EXPECT_EQ(m.origNode, 14);  // the system that sent it on
  ASSERT_NE(m.text.find("\rSEEN-BY: 250/1 14 20"), std::string::npos) << m.text;
  ASSERT_NE(m.text.find("\x01PATH: 250/14"), std::string::npos) << m.text;

  struct Case {
    std::vector<std::string> setup;
    std::vector<std::string> trailer;  // the stored lines after the origin line
  };
  const Case cases[] = {
      {{}, {"SEEN-BY: 250/1 14 20", ""}},  // the line as the packet has it; PATH dropped
      {{"STRIP_SEENBY"}, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup.empty() ? "SEEN-BY kept" : "STRIP_SEENBY");
    UnpackingBbs bbs(c.setup);
    WriteFile(bbs.t.Path("in/00fa0001.pkt"), packet);
    RunResult r = bbs.t.Run({"U"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::vector<TestHeader> chat = bbs.t.Headers(bbs.chat);
    ASSERT_EQ(chat.size(), 1u) << r.out;
    ExpectHeader(chat[0], m, "EVE DOWNLINK", "ALL", 1);
    std::vector<std::string> lines = bbs.t.MessageText(bbs.chat, chat[0]);
    std::vector<std::string> want = {"ORIGIN:250/14 ", "Through a tosser."};
    ASSERT_GE(lines.size(), 4u);
    want.push_back(lines[2]);  // crashwrite's tear line
    want.push_back(" * Origin: Downstream (2:250/20.0)");
    want.insert(want.end(), c.trailer.begin(), c.trailer.end());
    EXPECT_EQ(lines, want) << r.out;
    EXPECT_EQ(lines[2].rfind("---", 0), 0u) << lines[2];
  }
}

// A hub that has a packet password for us puts it into its packets; we take
// them with that password set for the hub, in any letter case, and keep
// them as .sec with another.
TEST(Crashmail, APacketPasswordOfTheHubIsAskedOfItsPackets) {
  std::string crashwrite = FindProgram("crashwrite"), crashmail = FindProgram("crashmail");
  if (crashwrite.empty() || crashmail.empty()) GTEST_SKIP() << kSkip;
  std::string packet = TossedOnByCrashmail(crashwrite, crashmail, "HubPw");
  ASSERT_GE(packet.size(), 58u);
  EXPECT_EQ(packet.substr(26, 8), std::string("HubPw\0\0\0", 8));
  {
    UnpackingBbs bbs({"PASSWORD 2:250/14 hubpw"});
    WriteFile(bbs.t.Path("in/00fa0001.pkt"), packet);
    RunResult r = bbs.t.Run({"U"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(bbs.t.Headers(bbs.chat).size(), 1u);
  }
  UnpackingBbs bbs({"PASSWORD 2:250/14 other"});
  WriteFile(bbs.t.Path("in/00fa0001.pkt"), packet);
  RunResult r = bbs.t.Run({"U"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(PathExists(bbs.t.Path("in/00fa0001.sec")));
  EXPECT_EQ(bbs.t.Headers(bbs.chat).size(), 0u);
}

}  // namespace
}  // namespace tarnwick::testing
