// What the unpack run trusts: packet passwords, packets for this system
// only, echomail from the links of its area, netmail for this system; what
// it refuses is kept (renamed, or in a hold packet) with its reason, and
// nothing from the network drives the screen or forges a log line.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/bbs_tree.h"
#include "support/fixtures.h"

namespace tarnwick::testing {
namespace {

// FIDO_CHAT on board 1 linked to 250/14 (password "Secret"), TECH on board 2
// linked to 250/15, DUMP on 9, netmail on 5; users SYSOP and JANE SMITH.
struct TrustBbs {
  BbsTree tree;
  TestBoard chat, tech, dump, mail;
  TrustBbs() {
    chat = tree.AddBoard(1, "CHAT");
    tech = tree.AddBoard(2, "TECH");
    dump = tree.AddBoard(9, "DUMP");
    mail = tree.AddBoard(5, "NETMAIL");
    tree.WriteBoardList({"MESSAGE LINES 40"});
    // JANE SMITH is a user here, so netmail to that name is refused for its address and not for an
    // unknown name.
    tree.WriteUsers({{"SYSOP", "pw", 0}, {"Tarnwick", "secret", 0}, {"JANE SMITH", "js", 0}});
    // Only 250/14 has a password, so packets from 250/15 and 250/99 may come without one. DUMP has
    // no link at all.
    tree.WriteSetup({"ORIGIN 2:250/1", "AREA 1 FIDO_CHAT 250/14", "AREA 2 TECH 250/15",
                     "AREA 9 DUMP", "EMAIL 5", "PASSWORD 2:250/14 Secret"});
  }
  // The name may include a subdirectory, as in hold/a.pkt.
  std::string In(const std::string& name) const { return tree.Path("in/" + name); }
  // Reads the headers from the board's files on each call, so it sees what the last run stored.
  std::size_t Count(const TestBoard& b) const { return tree.Headers(b).size(); }
};

TestPackedMessage Echo(const std::string& tag, const std::string& subject) {
  TestPackedMessage m;
  m.subject = subject;
  m.text = "AREA:" + tag + "\rHello\r";
  return m;
}

// The kludges go before the text unchanged, so each must end in its own carriage return. An empty
// string gives netmail without any address line.
TestPackedMessage Netmail(const std::string& to, const std::string& kludges) {
  TestPackedMessage m;
  m.to = to;
  m.text = kludges + "Hello\r";
  return m;
}

// A packet from net/node to 250/1 carrying `password`.
std::string Packet(uint16_t net, uint16_t node, const std::string& password,
                   const std::vector<TestPackedMessage>& messages, uint16_t destNode = 1) {
  std::string bytes = PacketBytes(net, node, 250, destNode, messages);
  // Overwrites the eight password bytes at offset 26. A shorter password is filled up with zeros,
  // so "Secret" takes six bytes and two zeros, and an empty one clears the field; anything past
  // eight characters is dropped.
  for (std::size_t i = 0; i < 8; ++i) bytes[26 + i] = i < password.size() ? password[i] : '\0';
  return bytes;
}

TEST(Trust, PacketsRefusedWholeAreKeptUnderAnotherNameWithTheirReason) {
  // Each case changes one thing that gets the packet refused. Bytes of 0x5a read as type 0x5a5a,
  // which is 23130. The last case keeps the 58-byte header and then starts a message with type 3
  // where 2 is required.
  struct Case {
    const char* name;
    std::string bytes;
    const char* kept;
    const char* why;
  } cases[] = {
      {"a wrong password", Packet(250, 14, "guess", {Echo("FIDO_CHAT", "A")}), "a.sec",
       "its password is not the one set for 250/14"},
      {"no password where one is set", Packet(250, 14, "", {Echo("FIDO_CHAT", "A")}), "a.sec",
       "it carries no password, and one is set for 250/14"},
      {"addressed to another system", Packet(250, 15, "", {Echo("TECH", "A")}, 2), "a.sec",
       "it is addressed to 250/2, not to this system (2:250/1)"},
      {"random bytes", std::string(200, '\x5a'), "a.bad",
       "its header says type 23130, not a type-2 packet"},
      {"no message where the first must begin",
       Packet(250, 14, "Secret", {}).substr(0, 58) + std::string("\x03\x00junk", 6), "a.bad",
       "no message of type 2 begins where its first must"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrustBbs bbs;
    WriteFile(bbs.In("a.pkt"), c.bytes);
    RunResult r = bbs.tree.Run({"U"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    // The same line must appear on the screen and on the error output. It names the packet, the
    // reason and the new name.
    const std::string line = "  Packet " + bbs.In("a.pkt") + " refused: " + c.why +
                             "; kept as " + bbs.In(c.kept);
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(bbs.In(c.kept)), c.bytes);  // kept whole
    EXPECT_FALSE(std::filesystem::exists(bbs.In("a.pkt")));
    EXPECT_EQ(bbs.Count(bbs.chat) + bbs.Count(bbs.tech) + bbs.Count(bbs.dump), 0u);
    EXPECT_EQ(r.out.find("Secret"), std::string::npos);  // never shown
    // The second run finds only the renamed file. Exit code 0 shows that .sec and .bad files are
    // not picked up as packets.
    EXPECT_EQ(bbs.tree.Run({"U"}).exitCode, 0);          // not taken again
  }
}

TEST(Trust, TheRightPasswordInAnyLetterCaseIsTaken) {
  TrustBbs bbs;
  // The setup has "Secret", so this differs from it in letter case only.
  WriteFile(bbs.In("a.pkt"), Packet(250, 14, "SECRET", {Echo("FIDO_CHAT", "A")}));
  RunResult r = bbs.tree.Run({"U"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(bbs.Count(bbs.chat), 1u);
}

TEST(Trust, MessagesThatMayNotBeStoredWaitInTheHoldPacketWithTheirReason) {
  TrustBbs bbs;
  // From 250/15: linked to TECH only, no password.
  WriteFile(bbs.In("a.pkt"),
            Packet(250, 15, "",
                   {Echo("TECH", "Linked"), Echo("FIDO_CHAT", "Not linked"),
                    Netmail("Jane Smith", "\1INTL 3:640/1 2:250/15\r"),
                    Netmail("Jane Smith", "\1TOPT 5\r"), Netmail("Jane Smith", "")}));
  // From 250/99: no link, no password.
  WriteFile(bbs.In("b.pkt"), Packet(250, 99, "",
                                    {Echo("TECH", "Stranger"), Echo("UNKNOWN", "Stranger"),
                                     Netmail("Jane Smith", "\1INTL 2:250/1 2:250/99\r")}));
  RunResult r = bbs.tree.Run({"U"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  // Messages are numbered from 1 by their place in the packet, counting stored ones too. The first
  // message of a.pkt is stored, so its held ones are 2, 3 and 4.
  for (const std::string& line :
       {"  Message 2 of " + bbs.In("a.pkt") + " held: 250/15 is not linked to area FIDO_CHAT",
        "  Message 3 of " + bbs.In("a.pkt") + " held: netmail for 3:640/1, another system",
        "  Message 4 of " + bbs.In("a.pkt") + " held: netmail for point 5 of this system",
        "  Message 1 of " + bbs.In("b.pkt") + " held: 250/99 is not linked to area TECH",
        "  Message 2 of " + bbs.In("b.pkt") + " held: 250/99 is no link of this system"})
    EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << line << "\n" << r.err;
  // Stored: TECH from its link, and the netmail for this system from both.
  std::vector<TestHeader> tech = bbs.tree.Headers(bbs.tech);
  // Stops the test here if the board is empty, because the next line reads element 0.
  ASSERT_EQ(tech.size(), 1u);
  EXPECT_EQ(tech[0].subject, "Linked");
  // The two are message 5 of a.pkt, which has no address line, and message 3 of b.pkt, whose INTL
  // line names 2:250/1.
  EXPECT_EQ(bbs.Count(bbs.mail), 2u);  // never someone else's mail for the namesake
  EXPECT_EQ(bbs.Count(bbs.chat) + bbs.Count(bbs.dump), 0u);
  ParsedPacket heldA = ParsePacket(ReadFile(bbs.In("hold/a.pkt")));
  ParsedPacket heldB = ParsePacket(ReadFile(bbs.In("hold/b.pkt")));
  EXPECT_EQ(heldA.messages.size(), 3u);
  EXPECT_EQ(heldB.messages.size(), 2u);
  EXPECT_EQ(heldB.origNode, 99);  // under the packet's own header
}

TEST(Trust, BytesFromThePacketNeitherDriveTheScreenNorForgeALogLine) {
  TrustBbs bbs;
  // Writes the setup again to turn on the log file, which is checked along with the screen.
  bbs.tree.WriteSetup({"ORIGIN 2:250/1", "AREA 1 FIDO_CHAT 250/14", "EMAIL 5", "LOGFILE",
                       "PASSWORD 250/14 Secret"});
  // The text holds a line break followed by an indented line like the program's own, then an
  // escape sequence and a bell. The sender's name carries an escape sequence too.
  TestPackedMessage m = Echo("FIDO_CHAT", "x\r\n  Area line is FORGED\x1b]0;owned\x07");
  m.from = "Eve\x1b[2J";
  WriteFile(bbs.In("a.pkt"), Packet(250, 14, "Secret", {m}));
  RunResult r = bbs.tree.Run({"U"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const std::string log = ReadFile(bbs.tree.Path("tarnwick.log"));
  for (const std::string* out : std::vector<const std::string*>{&r.out, &log}) {
    EXPECT_EQ(out->find('\x1b'), std::string::npos);
    EXPECT_EQ(out->find('\x07'), std::string::npos);
    EXPECT_EQ(out->find("\r\n  Area line is FORGED"), std::string::npos);
    // Control bytes are shown as a caret and the character 0x40 higher: 0x0D as ^M, 0x0A as ^J,
    // 0x1B as ^[ and 0x07 as ^G. The text thus stays readable on one line.
    EXPECT_NE(out->find("x^M^J  Area line is FORGED^[]0;owned^G"), std::string::npos) << *out;
    // The name is shown in capitals. The first bracket belongs to the caret form of the escape
    // byte, the second came with the name.
    EXPECT_NE(out->find("EVE^[[2J"), std::string::npos) << *out;
  }
}

TEST(Trust, TheCheckShowsEachPacketPasswordMaskedAndThePackRunWritesIt) {
  TrustBbs bbs;
  RunResult c = bbs.tree.Run({"C"});
  // The mask has eight asterisks for a password of six letters, so it does not give away the
  // length.
  EXPECT_NE(c.out.find("Packet Password: 2:250/14 ********"), std::string::npos) << c.out;
  EXPECT_EQ(c.out.find("Secret"), std::string::npos);
  bbs.tree.WriteSetup({"ORIGIN 2:250/1", "AREA 1 FIDO_CHAT 250/14 15", "PASSWORD 250/14 Secret",
                       "PASSWORD 250/16 toolongpw"});
  RunResult bad = bbs.tree.Run({"C"});
  EXPECT_NE(bad.out.find("Command error #1 in Tarnwick.cfg at line 10"), std::string::npos)
      << bad.out;  // a password of 9 characters
  // Takes the faulty line out again, so that the pack run starts from a valid setup.
  bbs.tree.WriteSetup({"ORIGIN 2:250/1", "AREA 1 FIDO_CHAT 250/14 15", "PASSWORD 250/14 Secret"});
  TestHeader h;
  h.subject = "Out";
  bbs.tree.AddMessage(bbs.chat, h, {"Hello"});
  bbs.tree.SetPointer(bbs.chat, 1, 0);
  RunResult pr = bbs.tree.Run({"P"});
  ASSERT_EQ(pr.exitCode, 0) << pr.out;
  EXPECT_NE(pr.out.find("9: PASSWORD 250/14 ********"), std::string::npos) << pr.out;
  // The file names are net and node in hexadecimal: 00FA is 250, 000E is 14 and 000F is 15. One
  // message for both links gives a packet with a password and one without.
  const std::string with = ReadFile(bbs.tree.Path("out/00FA000E.out"));
  const std::string without = ReadFile(bbs.tree.Path("out/00FA000F.out"));
  // The length 8 is needed because a string built from the literal alone would end at the first
  // zero byte.
  EXPECT_EQ(with.substr(26, 8), std::string("Secret\0\0", 8));
  EXPECT_EQ(without.substr(26, 8), std::string(8, '\0'));
}

}  // namespace
}  // namespace tarnwick::testing
