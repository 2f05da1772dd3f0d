// End-to-end tests of `tarnwick P`: BBS trees in temporary directories,
// packets read back byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>

#include "support/fixtures.h"

namespace tarnwick::testing {
namespace {

// Every exported text ends with this tear line, then the origin line. Tests build the expected
// bytes as kTear + kOrigin, so both carry their own CR LF.
const std::string kTear = "---Tarnwick v2.41 Beta\r\n";
// The form for a setup whose ORIGIN names no zone. Tests with a zone build their own line, such as
// " * Origin: (2:250/1)".
const std::string kOrigin = " * Origin: (250/1)\r\n";
// The kludge line that opens every exported text (after its AREA line).
const std::string kChrs = "\x01" "CHRS: IBMPC 2\r";
// The P cannot continue the hex escape before it. The C of CHRS could, since it is a hex digit, so
// that literal is split after \x01.
const std::string kPath = "\x01PATH: 250/1\r\n";

// The MSGID line of message `n` of a packet as the run wrote it (its serial
// comes from the clock).
std::string IdLine(const std::string& packet, std::size_t n = 0) {
  // Takes the id from the packet under test, so an expected text built with this line checks the
  // place and form of the MSGID line but not the serial itself. A packet with too few messages
  // makes at() throw.
  return "\x01MSGID: " + ParsePacket(packet).messages.at(n).msgid + "\r";
}

// The bytes with the serial of every MSGID line made xxxxxxxx: two runs
// may give their messages the serials of two seconds.
std::string WithoutSerials(std::string bytes) {
  // An id reads "address serial", so the first blank after the kludge ends the address and the
  // serial starts one byte later. Eight characters replace eight, so no offset moves and the two
  // byte strings can still be compared whole.
  const std::string kludge = "\x01MSGID: ";
  for (std::size_t at = bytes.find(kludge); at != std::string::npos; at = bytes.find(kludge, at + 1)) {
    const std::size_t serial = bytes.find(' ', at + kludge.size());
    // The blank and the 8 serial characters take serial through serial + 8, hence the bound of
    // serial + 9. A line cut short at the end of the bytes stays as it is.
    if (serial != std::string::npos && serial + 9 <= bytes.size()) bytes.replace(serial + 1, 8, "xxxxxxxx");
  }
  return bytes;
}

// The packer's record in users.bbs of every test BBS.
constexpr uint16_t kPacker = 1;

// Users of every test BBS: the packer follows the sysop.
void WritePackerUsers(BbsTree& tree) { tree.WriteUsers({{"Sysop", "x"}, {"Tarnwick", "secret"}}); }

// The value is the number of the last message the packer has passed: 0 makes the whole board new,
// 3 makes the next run start at message 4.
void SetPacker(BbsTree& tree, const TestBoard& b, uint16_t value) { tree.SetPointer(b, kPacker, value); }

// The packer's pointer on the board after `run`, which must have found the
// packer at its record.
uint16_t PackerPointer(const BbsTree& tree, const TestBoard& b, const RunResult& run) {
  // EXPECT lets the function go on and return a value; the fatal ASSERT macros work just in
  // functions that return void. The run's output is needed because a pointer read at record 1
  // means nothing if the run worked as another user.
  EXPECT_NE(run.out.find("Proceeding as User " + std::to_string(kPacker) + "."), std::string::npos)
      << run.out;
  return tree.Pointer(b, kPacker);
}

// A BBS with an echo board (1, FIDO_CHAT, three links), a second echo board
// (3, FIDO_TECH, one link) and a netmail board (2, no links); the packer's
// pointer is 0 on every board.
class PackTest : public ::testing::Test {
 protected:
  // The boards are added before the board list is written, and the users and pointers follow. No
  // setup file is written here, so a test calls Setup or WriteSetup before its first run.
  PackTest() {
    chat = t.AddBoard(1, "chat");
    mail = t.AddBoard(2, "mail");
    tech = t.AddBoard(3, "tech");
    t.WriteBoardList();
    WritePackerUsers(t);
    for (const TestBoard& b : t.boards) SetPacker(b, 0);
  }

  // Writes the setup file with the base lines first and the extra ones after them. A test may call
  // it again between runs to change the rules while the message bases, pointers and packets stay.
  void Setup(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> lines = {"NOSETUP", "AREA 1 FIDO_CHAT 250/14 15 260/3",
                                      "AREA 3 FIDO_TECH 250/14", "EMAIL 2"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    t.WriteSetup(lines);
  }

  // This member hides the free function of the same name, so the body has to qualify it. Within
  // this namespace testing:: means tarnwick::testing, which is why the gtest base class is written
  // with a leading ::.
  void SetPacker(const TestBoard& b, uint16_t value) { testing::SetPacker(t, b, value); }
  uint16_t PackerPointer(const TestBoard& b, const RunResult& run) const {
    return testing::PackerPointer(t, b, run);
  }

  RunResult Pack(const std::vector<std::string>& args = {"P"}) { return t.Run(args); }

  // Packet names are the net and the node as four hex digits each: 250/14 gives 00FA000E.out and
  // 260/3 gives 01040003.out.
  std::string Packet(const std::string& name) const { return ReadFile(t.Path("out/" + name)); }
  bool HasPacket(const std::string& name) const { return PathExists(t.Path("out/" + name)); }

  // Leaves the date, flags and reply link at the defaults of TestHeader, which is why the expected
  // headers below share one date. The names are in capitals so that a change to name capitals
  // shows.
  static TestHeader Msg(const std::string& subject, const std::string& from = "JOHN SMITH",
                        const std::string& to = "ALL") {
    TestHeader h;
    h.from = from;
    h.to = to;
    h.subject = subject;
    return h;
  }

  // Each test gets a new fixture and so a tree of its own. Tests that loop over cases needing a
  // fresh pointer or packet make a local BbsTree instead.
  BbsTree t;
  TestBoard chat, mail, tech;
};

// The 34-byte fixed header of a packed message as the writer must make it.
std::string FixedHeader(uint16_t destNet, uint16_t destNode, uint16_t attribute,
                        const std::string& dateTime19) {
  // Seven words make 14 bytes, and the date's 19 characters with their NUL make 20, together 34.
  // Both nodes come before both nets. The variable fields (to, from, subject, text) follow and are
  // added by the caller.
  std::string h;
  AppendWord(h, 2);
  AppendWord(h, 1);  // origNode
  AppendWord(h, destNode);
  AppendWord(h, 250);  // origNet
  AppendWord(h, destNet);
  AppendWord(h, attribute);
  AppendWord(h, 0);
  h += dateTime19 + '\0';
  return h;
}

// One echo message has to give three packets. The bare 15 in the AREA line takes its net from the
// address before it, so the links are 250/14, 250/15 and 260/3, handled in that order.
TEST_F(PackTest, EchoMessageGoesToEveryLinkWithItsPacketHeader) {
  Setup();
  t.AddMessage(chat, Msg("Hello"), {"Hi all"});
  // Taken before the run so that the date in the packet headers can be compared with the local
  // date below.
  std::time_t before = std::time(nullptr);
  RunResult r = Pack();
  ASSERT_EQ(r.exitCode, 0) << r.out;

  const std::string out = t.Path("out/");
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  Packing Message Bases  ",
                                         "  Proceeding to message file " + chat.stem,
                                         "  Packing Message 1", "  Message to  :250/14",
                                         "  Writing " + out + "00FA000E.out",
                                         "  Message to  :250/15",
                                         "  Writing " + out + "00FA000F.out",
                                         "  Message to  :260/3",
                                         "  Writing " + out + "01040003.out"}))
      << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"Packing Finished.", ""}));

  std::tm now{};
  ::localtime_r(&before, &now);
  // The first entry spells out the tuple type, and the brace lists after it are converted to that
  // type.
  for (auto [name, net, node] : {std::tuple{"00FA000E.out", 250, 14}, {"00FA000F.out", 250, 15},
                                 {"01040003.out", 260, 3}}) {
    SCOPED_TRACE(name);
    ParsedPacket p = ParsePacket(Packet(name));
    EXPECT_EQ(p.origNet, 250);
    EXPECT_EQ(p.origNode, 1);
    EXPECT_EQ(p.destNet, net);
    EXPECT_EQ(p.destNode, node);
    EXPECT_EQ(p.packetType, 2);
    EXPECT_EQ(p.year, now.tm_year + 1900);
    EXPECT_EQ(p.month, now.tm_mon);  // counted from 0
    EXPECT_EQ(p.day, now.tm_mday);
    EXPECT_EQ(p.baud, 0);
    // The packet header is 58 bytes: 24 with addresses, date, baud and type, then these 34, all
    // zero when the setup names no zone.
    EXPECT_EQ(p.headerBytes.substr(24), std::string(34, '\0'));  // product, password, zones, fill
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].destNet, net);
    EXPECT_EQ(p.messages[0].destNode, node);
    EXPECT_TRUE(p.endsWithEndOfPacket);
  }
  // The three copies differ only in their destination.
  EXPECT_EQ(ParsePacket(Packet("00FA000E.out")).messages[0].text,
            ParsePacket(Packet("01040003.out")).messages[0].text);

  // A successful export also changes the stored header: it is marked received, its read count goes
  // up by one and its names are rewritten. The pointer then stands at message 1.
  std::vector<TestHeader> hs = t.Headers(chat);
  EXPECT_EQ(hs[0].received, 1);
  EXPECT_EQ(hs[0].readCount, 1);
  EXPECT_EQ(hs[0].to, "All");  // stored back in name capitals
  EXPECT_EQ(hs[0].from, "John Smith");
  EXPECT_EQ(PackerPointer(chat, r), 1);
}

// Compares the whole packet after its 58-byte header with bytes built by hand, so a change to any
// separator, line end or field order fails here. The list after the text holds one line-end marker
// per line: 0 for a line that runs on, 1 for a hard end.
TEST_F(PackTest, PackedMessageLayoutByteForByte) {
  Setup();
  std::string eighty(80, 'x');
  TestHeader h = Msg("Layout");
  h.isPrivate = 1;
  h.received = 1;
  t.AddMessage(chat, h, {"Hello world", "and more", "", eighty, "end"}, {0, 1, 1, 0, 1});
  RunResult r = Pack();
  ASSERT_EQ(r.exitCode, 0) << r.out;

  // Attribute 5 is 1 for private plus 4 for received, the two flags set on the header above.
  std::string want = FixedHeader(260, 3, 5, "07 Mar 95  14:05:09");
  // Each field is followed by its NUL. The first one is made a std::string because a literal plus
  // a char would be pointer arithmetic.
  want += std::string("All") + '\0' + "John Smith" + '\0' + "Layout" + '\0';
  want += "AREA:FIDO_CHAT\r" + IdLine(Packet("01040003.out")) + kChrs;
  // Marker 0 gives a blank, the soft return 0x8D and LF, so a reader can join the line to the next
  // one.
  want += "Hello world \x8d\n";  // soft line end
  want += "and more\r\n";
  want += "\r\n";
  // This line has marker 0 as well, but its full 80 characters overrule the marker and it ends in
  // CR LF.
  want += eighty + "\r\n";  // 80 characters, no marker: a hard line end
  want += "end\r\n";
  want += kTear + kOrigin;
  // The list starts with the system's own address and names a net just where it changes: 14 and 15
  // share the 250 of 250/1, while 260/3 has to be written out.
  want += "\r\nSEEN-BY: 250/1 14 15 260/3 \r\n";
  want += kPath;
  // The first zero ends the text of the message, and the other two are the EndOfPacket word.
  want += std::string(3, '\0');
  EXPECT_EQ(Packet("01040003.out").substr(58), want);
  EXPECT_EQ(Packet("01040003.out").size(), 58 + want.size());
}

// The second run meets the packet that the first one left. The new message has to start where the
// two EndOfPacket bytes stood, with a new EndOfPacket after it. The first message is not sent
// again because the pointer has moved to 1.
TEST_F(PackTest, SecondMessageExtendsThePacketOverItsEndOfPacket) {
  Setup();
  t.AddMessage(tech, Msg("One"), {"first"});
  ASSERT_EQ(Pack().exitCode, 0);
  std::string first = Packet("00FA000E.out");
  t.AddMessage(tech, Msg("Two"), {"second"});
  RunResult r = Pack();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // An extended packet is logged with its address in hex, 00FA/000E, whereas a message to a new
  // packet is logged in decimal, 250/14.
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  Packing Message 2", "  Adding Message to  :00FA/000E",
                                         "  Writing " + t.Path("out/") + "00FA000E.out"}))
      << r.out;

  std::string both = Packet("00FA000E.out");
  // Everything before the old EndOfPacket has to survive unchanged, the packet header with its
  // creation time included.
  EXPECT_EQ(both.substr(0, first.size() - 2), first.substr(0, first.size() - 2));
  EXPECT_EQ(both.substr(both.size() - 3), std::string(3, '\0'));
  ParsedPacket p = ParsePacket(both);
  ASSERT_EQ(p.messages.size(), 2u);
  EXPECT_EQ(p.messages[0].subject, "One");
  EXPECT_EQ(p.messages[1].subject, "Two");
  EXPECT_TRUE(p.endsWithEndOfPacket);
}

// More systems than the run keeps packets open for, each written to twice
// in the run, one of them a packet that was waiting: every packet holds
// its messages in order, extended over its EndOfPacket each time.
TEST_F(PackTest, ManyPacketsInOneRunEachGetTheirMessagesInOrder) {
  // Forty netmails in two rounds go to 250/101 through 250/120, so each system comes up again
  // after the 19 others. A packet closed in between has to be reopened and extended, not started
  // anew.
  Setup();
  constexpr int kSystems = 20;
  TestPackedMessage waiting;
  waiting.subject = "Waiting";
  waiting.text = "sent before\r\n";
  // Node 105 is 0x69, the system of n = 5, so the first message to it already finds a packet to
  // extend.
  WriteFile(t.Path("out/00FA0069.out"), PacketBytes(250, 1, 250, 105, {waiting}));
  for (const char* round : {"First", "Second"})
    for (int n = 1; n <= kSystems; ++n)
      t.AddMessage(mail, Msg(std::string(round) + " " + std::to_string(n)),
                   {"TO: 250/" + std::to_string(100 + n), "text"});
  RunResult r = Pack();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::vector<std::string> lines = Lines(r.out);
  EXPECT_TRUE(ContainsRun(lines, {"  Packing Message 1", "Message to 250/101",
                                  "  Message to  :250/101"}))
      << r.out;
  // Message 5 belongs to the first round but is logged as an addition, since the waiting packet
  // was there before the run.
  EXPECT_TRUE(ContainsRun(lines, {"  Packing Message 5", "Message to 250/105",
                                  "  Adding Message to  :00FA/0069"}))
      << r.out;
  // Message 21 opens the second round: 20 messages came before it, so it goes to 250/101 again,
  // which is 0065 in hex.
  EXPECT_TRUE(ContainsRun(lines, {"  Packing Message 21", "Message to 250/101",
                                  "  Adding Message to  :00FA/0065"}))
      << r.out;
  for (int n = 1; n <= kSystems; ++n) {
    SCOPED_TRACE(n);
    // Eight hex digits, ".out" and the NUL take 13 of the 16 bytes.
    char name[16];
    std::snprintf(name, sizeof name, "00FA%04X.out", 100 + n);
    ParsedPacket p = ParsePacket(Packet(name));
    std::vector<std::string> subjects;
    for (const TestPackedMessage& m : p.messages) subjects.push_back(m.subject);
    std::vector<std::string> want = {"First " + std::to_string(n), "Second " + std::to_string(n)};
    // The waiting message has to stay in front, because a run adds to the end of a packet.
    if (n == 5) want.insert(want.begin(), "Waiting");
    EXPECT_EQ(subjects, want);
    EXPECT_TRUE(p.endsWithEndOfPacket);
    EXPECT_EQ(p.destNode, 100 + n);
  }
  EXPECT_EQ(PackerPointer(mail, r), 2 * kSystems);
}

// A first line "To: address", in either case, names the destination of a netmail. It is taken out
// of the text, so the exported text begins with "Hi Bob" after the kludge lines.
TEST_F(PackTest, ToLineAddressesNetmailAndIsLeftOut) {
  Setup();
  t.AddMessage(mail, Msg("Direct", "JOHN SMITH", "BOB"), {"To: 260/3", "Hi Bob"});
  RunResult r = Pack();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  Packing Message 1", "Message to 260/3",
                                         "  Message to  :260/3"}))
      << r.out;
  std::string want = FixedHeader(260, 3, 0, "07 Mar 95  14:05:09");
  want += std::string("Bob") + '\0' + "John Smith" + '\0' + "Direct" + '\0';
  // Netmail has no AREA line either, so the MSGID line comes first.
  want += IdLine(Packet("01040003.out")) + kChrs + "Hi Bob\r\n" + kTear + kOrigin + kPath +
          std::string(3, '\0');  // no SEEN-BY
  EXPECT_EQ(Packet("01040003.out").substr(58), want);
  EXPECT_EQ(t.Headers(mail)[0].received, 1);
}

// NOSEND keeps a message back when it is the whole first line or is followed by a colon. On a
// later line, or with other words after it, it is plain text and the message goes out. Skipped
// messages still move the pointer, so they are not looked at again in the next run.
TEST_F(PackTest, NosendAndDeletedMessagesAreSkippedButPassed) {
  Setup();
  t.AddMessage(tech, Msg("Keep"), {"NOSEND", "private notes"});
  TestHeader gone = Msg("Gone");
  gone.deleted = 1;
  t.AddMessage(tech, gone, {"deleted text"});
  t.AddMessage(tech, Msg("Sent"), {"Hello", "NOSEND"});
  t.AddMessage(tech, Msg("Kept too"), {"nosend: any text"});
  t.AddMessage(tech, Msg("Words"), {"NOSEND more words"});
  RunResult r = Pack();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The second Nosend line comes before message 3 is packed, so it goes with the deleted message 2
  // and not with message 4.
  EXPECT_TRUE(ContainsRun(Lines(r.out),
                          {"  Packing Message 1", "  Nosend detected; message not sent!",
                           "  Deleted Message; NOT Sent", "  Nosend detected; message not sent!",
                           "  Packing Message 3"}))
      << r.out;
  ParsedPacket p = ParsePacket(Packet("00FA000E.out"));
  ASSERT_EQ(p.messages.size(), 2u);
  EXPECT_EQ(p.messages[0].subject, "Sent");
  // A find result of 0 means that the text begins with these bytes. The MSGID line is absent here
  // although it is in the raw packet: ParsePacket gives it separately as msgid.
  EXPECT_EQ(p.messages[0].text.find("AREA:FIDO_TECH\r" + kChrs + "Hello\r\nNOSEND\r\n" + kTear), 0u);
  EXPECT_EQ(p.messages[1].subject, "Words");
  EXPECT_EQ(p.messages[1].text.find("AREA:FIDO_TECH\r" + kChrs + "NOSEND more words\r\n" + kTear), 0u);
  std::vector<TestHeader> hs = t.Headers(tech);
  // The messages sent are 3 and 5; the kept and the deleted ones stay unmarked.
  const uint8_t received[] = {0, 0, 1, 0, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(hs[i].received, received[i]) << i;
  EXPECT_EQ(hs[0].readCount, 0);
  EXPECT_EQ(PackerPointer(tech, r), 5);
}

// A netmail without a TO line goes to the address in the ORIGIN line of the message it answers. If
// that gives no address, it is put into the packet for 0/0 with an error in the log, but the run
// still succeeds and the pointer moves on.
TEST_F(PackTest, NetmailWithoutDestinationFollowsReplyOrIsUndeliverable) {
  Setup();
  // Message 1 came from FidoNet (its first line names the sender).
  t.AddMessage(mail, Msg("Question", "ANN", "JOHN SMITH"), {"ORIGIN:260/3 ", "How?"});
  TestHeader reply = Msg("Re: Question", "JOHN SMITH", "ANN");
  reply.replyTo = 1;
  t.AddMessage(mail, reply, {"Like this."});
  t.AddMessage(mail, Msg("Lost", "JOHN SMITH", "NOBODY"), {"Where to?"});
  TestHeader toLocal = Msg("Local reply", "JOHN SMITH", "ANN");
  toLocal.replyTo = 3;  // answers a message without an ORIGIN line
  t.AddMessage(mail, toLocal, {"Hm."});
  // Message 5 has no lines and names a first line past the end of the line
  // file; message 6 answers it, message 7 a message that does not exist.
  TestHeader broken = Msg("Broken", "JOHN SMITH", "ANN");
  broken.firstLine = 60000;
  broken.lastLine = 0;
  // The record is appended to the header file directly, because the header must keep its bad line
  // numbers. It has to happen at this point: four messages are stored already, which makes this
  // one number 5, the number answered below.
  WriteFile(mail.stem + ".mes", ReadFile(mail.stem + ".mes") + HeaderRecordBytes(broken));
  TestHeader toBroken = Msg("To broken", "JOHN SMITH", "ANN");
  toBroken.replyTo = 5;
  t.AddMessage(mail, toBroken, {"?"});
  TestHeader toNothing = Msg("To nothing", "JOHN SMITH", "ANN");
  toNothing.replyTo = 99;
  t.AddMessage(mail, toNothing, {"?"});
  // Message 1 is the one from the network. Starting after it keeps it out of the packets, so the
  // run handles messages 2 through 7.
  SetPacker(mail, 1);
  RunResult r = Pack();
  ASSERT_EQ(r.exitCode, 0) << r.out;

  ParsedPacket back = ParsePacket(Packet("01040003.out"));
  ASSERT_EQ(back.messages.size(), 1u);
  EXPECT_EQ(back.messages[0].subject, "Re: Question");
  EXPECT_EQ(back.messages[0].destNet, 260);
  EXPECT_EQ(back.messages[0].destNode, 3);

  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  Packing Message 3",
                                         "  ERROR -- This message is undeliverable!",
                                         "  Message to  :0/0"}))
      << r.out;
  ParsedPacket lost = ParsePacket(Packet("00000000.out"));
  std::vector<std::string> subjects;
  for (const auto& m : lost.messages) subjects.push_back(m.subject);
  EXPECT_EQ(subjects, (std::vector<std::string>{"Lost", "Local reply", "Broken", "To broken",
                                                "To nothing"}));
  EXPECT_EQ(lost.destNet, 0);
  EXPECT_EQ(lost.destNode, 0);
  // Netmail gets no SEEN-BY line.
  EXPECT_EQ(lost.messages[2].text, kChrs + kTear + kOrigin + kPath);
  EXPECT_EQ(PackerPointer(mail, r), 7);
}

// Messages above the pointer are the new ones. A pointer above the highest message number is set
// to that number and nothing is exported. Each case therefore ends with the pointer at 5.
TEST_F(PackTest, PointerSelectsTheNewMessagesAndIsResetWhenPastTheEnd) {
  struct Case {
    uint16_t pointer;
    std::vector<std::string> exported;
    bool reset;
  };
  const Case cases[] = {
      {3, {"4", "5"}, false},
      {5, {}, false},
      {7, {}, true},
      {40000, {}, true},  // unsigned: a damaged pointer past 32,767 is reset too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer);
    // Each case needs a pointer, a message base and an outbound directory that no earlier case has
    // touched.
    BbsTree tree;
    TestBoard b = tree.AddBoard(3, "tech");
    tree.WriteBoardList();
    WritePackerUsers(tree);
    tree.WriteSetup({"NOSETUP", "AREA 3 FIDO_TECH 250/14"});
    for (int i = 1; i <= 5; ++i) tree.AddMessage(b, Msg(std::to_string(i)), {"text"});
    testing::SetPacker(tree, b, c.pointer);
    RunResult r = tree.Run({"P"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::vector<std::string> subjects;
    // With nothing to export there is no packet. The read then gives an empty string, which is not
    // parsed.
    std::string packet = ReadFile(tree.Path("out/00FA000E.out"));
    if (!packet.empty())
      for (const auto& m : ParsePacket(packet).messages) subjects.push_back(m.subject);
    EXPECT_EQ(subjects, c.exported);
    EXPECT_EQ(r.out.find("  Message Pointer Error!  Resetting to highest message.") !=
                  std::string::npos,
              c.reset);
    EXPECT_EQ(testing::PackerPointer(tree, b, r), 5);
    std::vector<TestHeader> hs = tree.Headers(b);
    // Indexes 3 and 4 are messages 4 and 5, exported in the case that starts at pointer 3. In the
    // other cases no header may change.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(hs[i].received, i >= 3 && c.pointer == 3 ? 1 : 0) << i;
    if (c.pointer == 5) {
      std::vector<std::string> lines = Lines(r.out);
      EXPECT_TRUE(ContainsRun(lines, {"  Packing Message Bases  ",
                                      "  Proceeding to message file " + b.stem,
                                      "Packing Finished."}))
          << r.out;
    }
  }
}

// The argument names a board and a range of messages to send whatever the pointer says. The end of
// a range is not included, so 2-4 sends 2 and 3, while a single number sends that one message. A
// range past the last message, as in 4-99, stops at message 5.
TEST_F(PackTest, SelectivePackLeavesThePointerAlone) {
  struct Case {
    std::string arg;
    std::vector<std::string> exported;
  };
  const Case cases[] = {
      {"P3,2-4", {"2", "3"}},
      {"P3,2", {"2"}},
      {"-p3,4-99", {"4", "5"}},
      {"P3,9", {}},
      {"P7,1", {}},  // board 7 is not in the pack list
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    BbsTree tree;
    TestBoard b = tree.AddBoard(3, "tech");
    tree.AddBoard(7, "other");
    tree.WriteBoardList();
    WritePackerUsers(tree);
    tree.WriteSetup({"NOSETUP", "AREA 3 FIDO_TECH 250/14"});
    for (int i = 1; i <= 5; ++i) tree.AddMessage(b, Msg(std::to_string(i)), {"text"});
    // With the pointer at 1, an ordinary run would send messages 2 through 5 and leave it at 5.
    // The cases can thus tell a selective run from an ordinary one.
    testing::SetPacker(tree, b, 1);
    RunResult r = tree.Run({c.arg});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::vector<std::string> subjects;
    std::string packet = ReadFile(tree.Path("out/00FA000E.out"));
    if (!packet.empty())
      for (const auto& m : ParsePacket(packet).messages) subjects.push_back(m.subject);
    EXPECT_EQ(subjects, c.exported);
    EXPECT_EQ(tree.Pointer(b, kPacker), 1);
    EXPECT_TRUE(ContainsRun(Lines(r.out), {"Packing Finished.", ""}));
    if (c.arg == "P7,1") {
      // Board 7 exists in the BBS, but no AREA line names it, so the run must not even open its
      // message file.
      EXPECT_EQ(r.out.find("  Proceeding to message file "), std::string::npos) << r.out;
    }
  }
}

// Two AREA lines name board 3 with different links. The first visit sends the message to the links
// of both lines and moves the pointer to 1, so the second visit finds nothing new.
TEST_F(PackTest, BoardListedTwiceIsVisitedTwice) {
  Setup({"AREA 3 FIDO_TECH2 250/15"});
  t.AddMessage(tech, Msg("Once"), {"text"});
  RunResult r = Pack();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  Proceeding to message file " + tech.stem,
                                         "  Packing Message 1", "  Message to  :250/14",
                                         "  Writing " + t.Path("out/") + "00FA000E.out",
                                         "  Message to  :250/15",
                                         "  Writing " + t.Path("out/") + "00FA000F.out"}))
      << r.out;
  std::size_t first = r.out.find("  Proceeding to message file " + tech.stem);
  std::size_t second = r.out.find("  Proceeding to message file " + tech.stem, first + 1);
  // Without this check the next one would prove nothing: a search starting at npos finds nothing
  // whatever the output holds.
  ASSERT_NE(second, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("  Packing Message", second), std::string::npos) << r.out;
  // The first tag of the board labels the message.
  EXPECT_EQ(ParsePacket(Packet("00FA000F.out")).messages[0].text.find("AREA:FIDO_TECH\r"), 0u);
}

// The packet name is joined to the OUTBOUND text, so a separator has to stand between them. A
// missing one is added in the style of the path, a backslash after a path with backslashes, and
// one already there is not doubled.
TEST_F(PackTest, OutboundDirectoryGetsItsSeparator) {
  struct Case {
    std::string setting;  // the OUTBOUND line
    std::string logged;   // the directory in the "Writing" line
    std::string dir;      // where the packet lands
  };
  std::string backslashed = t.Path("out");
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  const Case cases[] = {
      {"OUTBOUND " + t.Path("out"), t.Path("out") + "/", t.Path("out")},
      {"OUTBOUND " + t.Path("out") + "/", t.Path("out") + "/", t.Path("out")},
      {"OUTBOUND " + backslashed, backslashed + "\\", t.Path("out")},
      {"OUTBOUND", "", t.root()},  // empty: the current directory
  };
  // The first three settings lead to the same directory, so its packet grows from case to case.
  // The numbered subject shows that the last message in it came from the current case.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    Setup({c.setting});
    t.AddMessage(tech, Msg("Where " + std::to_string(++n)), {"text"});
    RunResult r = Pack();
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(ContainsRun(Lines(r.out), {"  Writing " + c.logged + "00FA000E.out"})) << r.out;
    ParsedPacket p = ParsePacket(ReadFile(c.dir + "/00FA000E.out"));
    ASSERT_FALSE(p.messages.empty());
    EXPECT_EQ(p.messages.back().subject, "Where " + std::to_string(n));
  }
}

// The pointer file of one board is empty while the other boards are intact. The error must end the
// work on that board alone: the chat message still goes out, but the exit code has to show that
// something was left behind.
TEST_F(PackTest, UnreadablePointerLeavesTheBoard) {
  Setup();
  WriteFile(tech.stem + ".ptr", "");  // no record for the packer
  t.AddMessage(tech, Msg("Tech"), {"text"});
  t.AddMessage(chat, Msg("Chat"), {"text"});
  RunResult r = Pack();
  // The board is left with its message unsent: the run fails, and says so.
  ASSERT_EQ(r.exitCode, 1) << r.out;
  // The error goes to the error stream as well as to the normal output checked below.
  EXPECT_EQ(r.err, "  Error seeking user 1!\n");
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  Proceeding to message file " + tech.stem,
                                         "  Error seeking user 1!",
                                         "  Proceeding to message file " + mail.stem}))
      << r.out;
  EXPECT_EQ(t.Headers(tech)[0].received, 0);
  EXPECT_EQ(t.Headers(chat)[0].received, 1);
}

// Runs the same message through a run with L and one without, each in its own tree. The message of
// 300 lines makes both runs do a good amount of reading and writing.
TEST_F(PackTest, LockedRunWritesTheSamePackets) {
  Setup();
  std::vector<std::string> lines(300, "a line of text");
  t.AddMessage(tech, Msg("Locked"), lines);
  BbsTree plain;
  TestBoard b = plain.AddBoard(3, "tech");
  WritePackerUsers(plain);
  plain.WriteBoardList();
  plain.WriteSetup({"NOSETUP", "AREA 3 FIDO_TECH 250/14"});
  plain.AddMessage(b, Msg("Locked"), lines);
  testing::SetPacker(plain, b, 0);
  ASSERT_EQ(t.Run({"P", "L"}).exitCode, 0);
  ASSERT_EQ(plain.Run({"P"}).exitCode, 0);
  std::string locked = Packet("00FA000E.out");
  std::string unlocked = ReadFile(plain.Path("out/00FA000E.out"));
  // If no packet was written, substr(58) below would throw, so the size is checked first.
  ASSERT_GT(locked.size(), 58u);
  // The packet header holds the creation time, which may differ between the two runs, so the
  // comparison starts after its 58 bytes.
  EXPECT_EQ(WithoutSerials(locked.substr(58)), WithoutSerials(unlocked.substr(58)));
  EXPECT_EQ(t.Headers(tech)[0].received, 1);
}

// A NAME rule replaces the sender's name in the packet and finds it whatever its case; the final
// dot of the rule is not part of the name. NO_PROPERNAMES leaves the other names as they are, in
// the packet and in the stored header.
TEST_F(PackTest, NameRuleAndProperNames) {
  Setup({"NAME John Smith: JOHNNY.", "NO_PROPERNAMES"});
  t.AddMessage(tech, Msg("Names", "john smith", "MARY-ANN O'NEIL"), {"x"});
  ASSERT_EQ(Pack().exitCode, 0);
  ParsedPacket p = ParsePacket(Packet("00FA000E.out"));
  EXPECT_EQ(p.messages[0].from, "JOHNNY");
  EXPECT_EQ(p.messages[0].to, "MARY-ANN O'NEIL");
  EXPECT_EQ(t.Headers(tech)[0].from, "john smith");

  // The new setup has no rule for John Smith and no NO_PROPERNAMES line, so both names now get
  // name capitals.
  Setup({"NAME Ann: ANNIE."});
  t.AddMessage(tech, Msg("Names", "JOHN SMITH", "mary-ann o'neil"), {"x"});
  ASSERT_EQ(Pack().exitCode, 0);
  p = ParsePacket(Packet("00FA000E.out"));
  EXPECT_EQ(p.messages[1].from, "John Smith");
  // A capital follows a blank but not a hyphen or an apostrophe.
  EXPECT_EQ(p.messages[1].to, "Mary-ann O'neil");
  EXPECT_EQ(t.Headers(tech)[1].to, "Mary-ann O'neil");
}

TEST_F(PackTest, NamesAreCutToThePacketLimitsAndReadBackSo) {
  // The BBS keeps 37 characters of a name, a NAME rule's net name may be
  // longer; the packet's name fields hold 35 and their NUL.
  const std::string longName = "ALEXANDRA BARTHOLOMEW VON WINTERFELDT";  // 37
  const std::string netName = "MAXIMILIAN ALEXANDER FREIHERR VON UND ZU WALDSTEIN";  // 50
  Setup({"NAME John Smith:" + netName + "."});
  t.AddMessage(tech, Msg("To a long name", "JOHN SMITH", longName), {"x"});
  t.AddMessage(tech, Msg("From a long name", longName, "ALL"), {"y"});
  ASSERT_EQ(Pack().exitCode, 0);
  const std::string packet = Packet("00FA000E.out");
  ParsedPacket p = ParsePacket(packet);
  ASSERT_EQ(p.messages.size(), 2u);
  const std::string capitals = "Alexandra Bartholomew Von Winterfeldt";
  // Thirty-five of the 37 characters remain, so the name ends in "Winterfel" and loses its "dt".
  EXPECT_EQ(p.messages[0].to, capitals.substr(0, 35));
  EXPECT_EQ(p.messages[0].from, netName.substr(0, 35));
  EXPECT_EQ(p.messages[1].from, capitals.substr(0, 35));
  EXPECT_EQ(p.messages[1].to, "All");
  // The subject stands right after the sender's name, so a name field written too long or without
  // its NUL would show here.
  EXPECT_EQ(p.messages[1].subject, "From a long name");
  EXPECT_TRUE(p.endsWithEndOfPacket);
  // The stored headers keep their names whole, in name capitals.
  std::vector<TestHeader> stored = t.Headers(tech);
  EXPECT_EQ(stored[0].to, capitals);
  EXPECT_EQ(stored[1].from, capitals);

  // The unpack run reads every field where it stands (the packet as
  // 250/14 would send it back: from there, to this system).
  // Under other MSGIDs: copies of the system's own messages would be dupes.
  std::string back = packet;
  // The search text is 14 bytes long, and offset 13 is the blank after 250/1. A 9 written there
  // makes the id a different one without moving any byte, and the search no longer matches that
  // line.
  for (std::size_t at = 0; (at = back.find("\x01MSGID: 250/1 ", at)) != std::string::npos; ++at)
    back[at + 13] = '9';
  // The header keeps the two nodes at offsets 0 and 2 and the two nets at 20 and 22. Swapping both
  // pairs of words turns the packet from 250/1 to 250/14 into one from 250/14 to 250/1.
  for (std::size_t at : {std::size_t{0}, std::size_t{20}})
    for (std::size_t k = 0; k < 2; ++k) std::swap(back[at + k], back[at + 2 + k]);
  WriteFile(t.Path("in/00fa000e.pkt"), back);
  RunResult u = t.Run({"U"});
  ASSERT_EQ(u.exitCode, 0) << u.out;
  stored = t.Headers(tech);
  // Two messages were there before, and the unpack run adds one for each message of the packet.
  ASSERT_EQ(stored.size(), 4u) << u.out;
  // Names are stored in capitals on import, so the cut name comes back in the case of the BBS,
  // still without its last two letters.
  EXPECT_EQ(stored[2].to, "ALEXANDRA BARTHOLOMEW VON WINTERFEL");
  EXPECT_EQ(stored[2].from, netName.substr(0, 35));
  EXPECT_EQ(stored[2].subject, "To a long name");
  EXPECT_EQ(stored[3].from, "ALEXANDRA BARTHOLOMEW VON WINTERFEL");
  EXPECT_EQ(stored[3].to, "ALL");
  EXPECT_EQ(stored[3].subject, "From a long name");
  std::vector<std::string> text = t.MessageText(tech, stored[3]);
  ASSERT_GE(text.size(), 4u);
  // The import puts an ORIGIN line with the sender's address in front of the text, the line
  // through which an answer to a netmail finds its destination.
  EXPECT_EQ(std::vector<std::string>(text.begin(), text.begin() + 4),
            (std::vector<std::string>{"ORIGIN:250/1 ", "y", "---Tarnwick v2.41 Beta",
                                      " * Origin: (250/1)"}));
}

// ---- Zones: the program routes by net and node within ORIGIN's zone.

// The packets of one pack run of a BBS with an echo board (1) and a
// netmail board (2) under the setup lines, and its output and check report.
struct ZoneRun {
  // The first result is the pack run; the second is the check run made afterwards with one more
  // setup line.
  RunResult pack, check;
  std::map<std::string, std::string> packets;  // by file name
};

// The check reads the setup with `refused` added, a line that a pack run
// would stop at.
ZoneRun PackWithSetup(const std::vector<std::string>& setup, const std::string& netmailTo,
                      const std::string& refused) {
  BbsTree tree;
  TestBoard echo = tree.AddBoard(1, "chat");
  TestBoard netmail = tree.AddBoard(2, "mail");
  tree.WriteBoardList();
  WritePackerUsers(tree);
  for (const TestBoard& b : tree.boards) SetPacker(tree, b, 0);
  // The tree gets one echo message and three netmails: one to the given address, one to zone 1 and
  // one to a point. The same header object is reused, so each later message keeps the fields that
  // are not set again.
  tree.WriteSetup(setup);
  TestHeader h;
  h.from = "JOHN SMITH";
  h.to = "ALL";
  h.subject = "Hello";
  tree.AddMessage(echo, h, {"Hi all"});
  h.to = "BOB";
  h.subject = "Direct";
  tree.AddMessage(netmail, h, {"TO: " + netmailTo, "Hi Bob"});
  h.subject = "Elsewhere";
  tree.AddMessage(netmail, h, {"TO: 1:260/3", "Another zone"});
  h.subject = "A point";
  tree.AddMessage(netmail, h, {"TO: 260/3.7", "A point"});
  ZoneRun run;
  // The pack run has to come before the setup is written again with the refused line, since that
  // line would stop it.
  run.pack = tree.Run({"P"});
  std::vector<std::string> checked = setup;
  checked.push_back(refused);
  tree.WriteSetup(checked);
  run.check = tree.Run({"C"});
  for (const auto& e : std::filesystem::directory_iterator(tree.Path("out")))
    run.packets[e.path().filename().string()] = ReadFile(e.path().string());
  return run;
}

TEST(PackZones, AZoneOnOriginGoesIntoThePacketHeadersAndNothingElseChanges) {
  // The same messages under "ORIGIN 250/1" with 2D addresses, and under
  // "ORIGIN 2:250/1" with the links and the TO line written in zone 2.
  ZoneRun flat = PackWithSetup({"NOSETUP", "AREA 1 FIDO_CHAT 250/14 15 260/3", "EMAIL 2"},
                               "260/3", "AREA 1 FIDO_CHAT 3:250/20");
  // The bare 15 takes over the zone as well as the net, so it stands for 2:250/15. The ending .0
  // names the node itself and must make no difference.
  ZoneRun zoned = PackWithSetup({"NOSETUP", "ORIGIN 2:250/1.0", "AREA 1 FIDO_CHAT 2:250/14 15 2:260/3.0",
                                 "EMAIL 2"},
                                "2:260/3", "AREA 1 FIDO_CHAT 3:250/20");
  for (const ZoneRun* r : {&flat, &zoned}) {
    ASSERT_EQ(r->pack.exitCode, 0) << r->pack.out;
    const std::vector<std::string> lines = Lines(r->pack.out);
    // The echo message has already made the packet for 260/3, so the netmail is logged as an
    // addition.
    EXPECT_TRUE(ContainsRun(lines, {"  Packing Message 1", "Message to 260/3",
                                    "  Adding Message to  :0104/0003"}))
        << r->pack.out;
    // Another zone without ROUTE cannot be routed; a point goes through its
    // boss node.
    EXPECT_TRUE(ContainsRun(lines, {"  Packing Message 2", "Message to 1:260/3",
                                    "  Netmail NOT routed: it is for 1:260/3, in another zone, and "
                                    "no ROUTE (with a zone on ORIGIN) names the uplink",
                                    "  ERROR -- This message is undeliverable!", "  Message to  :0/0"}))
        << r->pack.out;
    EXPECT_TRUE(ContainsRun(lines, {"  Packing Message 3", "Message to 260/3.7",
                                    "  Adding Message to  :0104/0003"}))
        << r->pack.out;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : r->packets) names.push_back(name);
    // The map is sorted by file name, so the names can be compared as a list in order.
    EXPECT_EQ(names, (std::vector<std::string>{"00000000.out", "00FA000E.out", "00FA000F.out",
                                               "01040003.out"}));
  }
  EXPECT_TRUE(ContainsRun(Lines(flat.check.out), {"Defined Origin Address: 250/1"}));
  EXPECT_TRUE(ContainsRun(Lines(zoned.check.out), {"Defined Origin Address: 250/1",
                                                   "Defined Origin Address: 2:250/1"}));
  EXPECT_TRUE(ContainsRun(Lines(zoned.check.out),
                          {"Defined Message Area: 1 -> Quorb Area: chat",
                           "  **  Command error #1 in Tarnwick.cfg at line 11"}));

  for (const auto& [name, bytes] : flat.packets) {
    SCOPED_TRACE(name);
    const std::string& withZone = zoned.packets[name];
    // The echomail packets (netmail gets INTL lines with a zone).
    if (name != "00FA000E.out" && name != "00FA000F.out") continue;
    ParsedPacket p = ParsePacket(withZone);
    // The messages are the same byte for byte but the origin line, which
    // names the zone; the SEEN-BY and PATH lines name net and node alone.
    std::string flatOrigin = bytes.substr(58);
    // The replacement is 9 characters long, so the search goes on right behind it.
    for (std::size_t at = 0; (at = flatOrigin.find("(250/1)", at)) != std::string::npos; at += 9)
      flatOrigin.replace(at, 7, "(2:250/1)");
    // Replaces just the 7 characters "MSGID: " with the same text and the zone, so "MSGID: 250/1 "
    // becomes "MSGID: 2:250/1 ". The address and the serial after it stay in place.
    for (std::size_t at = 0; (at = flatOrigin.find("MSGID: 250/1 ", at)) != std::string::npos; at += 9)
      flatOrigin.replace(at, 7, "MSGID: 2:");
    EXPECT_EQ(WithoutSerials(withZone.substr(58)), WithoutSerials(flatOrigin));
    // The first 4 bytes are the two nodes, and the 8 bytes from offset 16 are baud, type and the
    // two nets. The bytes between them hold the creation time, which may differ between the two
    // runs.
    EXPECT_EQ(withZone.substr(0, 4), bytes.substr(0, 4));
    EXPECT_EQ(withZone.substr(16, 8), bytes.substr(16, 8));
    // Without a zone the header's zone words stay 0; with one, both name it.
    EXPECT_EQ(bytes.substr(24, 34), std::string(34, '\0'));
    EXPECT_EQ(withZone.substr(24, 10), std::string(10, '\0'));
    // The two zone words, low byte first. The length is given because the literal would otherwise
    // end at its first zero byte.
    EXPECT_EQ(withZone.substr(34, 4), std::string("\x02\0\x02\0", 4));
    EXPECT_EQ(withZone.substr(38, 20), std::string(20, '\0'));
    EXPECT_TRUE(p.endsWithEndOfPacket);
  }
  // The TO line of another zone stays in the text of the undeliverable
  // message; netmail gets no SEEN-BY line, and with a zone an INTL line.
  ParsedPacket lost = ParsePacket(zoned.packets["00000000.out"]);
  ASSERT_EQ(lost.messages.size(), 1u);
  EXPECT_EQ(lost.messages[0].subject, "Elsewhere");
  const std::string zonedOrigin = " * Origin: (2:250/1)\r\n";
  // Even with a zone this text has no INTL line: the message goes to 0/0, not to an address in the
  // zone.
  EXPECT_EQ(lost.messages[0].text, kChrs + "TO: 1:260/3\r\nAnother zone\r\n" + kTear + zonedOrigin + kPath);
  // The destination comes first and the system's own address second.
  const std::string intl = "\x01INTL 2:260/3 2:250/1\r";
  for (const ZoneRun* r : {&flat, &zoned}) {
    const bool z = r == &zoned;
    // The run is reached through a pointer to const, so at() is used; the map's [] would need
    // write access because it adds missing keys.
    ParsedPacket direct = ParsePacket(r->packets.at("01040003.out"));
    ASSERT_EQ(direct.messages.size(), 3u);
    EXPECT_EQ(direct.messages[0].subject, "Hello");
    EXPECT_EQ(direct.messages[1].subject, "Direct");
    EXPECT_EQ(direct.messages[1].text,
              kChrs + (z ? intl : "") + "Hi Bob\r\n" + kTear + (z ? zonedOrigin : kOrigin) + kPath);
    // The point's answer goes to its boss, the point named by TOPT.
    EXPECT_EQ(direct.messages[2].subject, "A point");
    EXPECT_EQ(direct.messages[2].destNet, 260);
    EXPECT_EQ(direct.messages[2].destNode, 3);
    // The point number leaves the packed address, which holds just net and node, and goes into the
    // TOPT line. Unlike the TO line of a plain node, this one stays in the text.
    EXPECT_EQ(direct.messages[2].text, kChrs + (z ? intl : "") + "\x01TOPT 7\rTO: 260/3.7\r\nA point\r\n" +
                                           kTear + (z ? zonedOrigin : kOrigin) + kPath);
  }
}

// ---- A message copy that cannot be written is not lost.

TEST_F(PackTest, CopyThatCannotBeWrittenKeepsTheMessageForTheNextRun) {
  // One of three links cannot be written. The message must then go to none of them, or the next
  // run would send a second copy to the links that had already received it. The board is left at
  // that message, and the next board is still packed.
  Setup();
  t.AddMessage(chat, Msg("First"), {"one"});
  t.AddMessage(chat, Msg("Second"), {"two"});
  t.AddMessage(tech, Msg("Tech"), {"three"});
  // A directory with the name of the packet makes opening it as a file fail, whatever the
  // permissions of the user who runs the tests.
  MakeDirs(t.Path("out/00FA000F.out"));  // the packet of 250/15 cannot be opened
  RunResult r = Pack();
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out),
                          {"  Error opening NMF " + t.Path("out/") +
                               "00FA000F.out for output; message NOT written!",
                           "  Proceeding to message file " + tech.stem}))
      << r.out;
  // No copy of the message was written: it goes into all its packets or
  // none. The later link was not tried.
  EXPECT_EQ(ParsePacket(Packet("00FA000E.out")).messages.size(), 1u);  // Tech
  EXPECT_FALSE(HasPacket("01040003.out"));
  EXPECT_EQ(r.out.find("  Packing Message 2"), std::string::npos) << r.out;
  std::vector<TestHeader> hs = t.Headers(chat);
  EXPECT_EQ(hs[0].received, 0);
  EXPECT_EQ(hs[0].readCount, 0);
  // The pointer stays in front of the failed message, so the next run begins with it again.
  EXPECT_EQ(PackerPointer(chat, r), 0);
  EXPECT_EQ(t.Headers(tech)[0].received, 1);
  EXPECT_EQ(PackerPointer(tech, r), 1);

  std::filesystem::remove(t.Path("out/00FA000F.out"));
  r = Pack();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ParsePacket(Packet("00FA000F.out")).messages.size(), 2u);
  EXPECT_EQ(ParsePacket(Packet("01040003.out")).messages.size(), 2u);
  // The tech message of the first run and the two chat messages of the second make three. A fourth
  // would mean that the failed run had left a copy.
  EXPECT_EQ(ParsePacket(Packet("00FA000E.out")).messages.size(), 3u);  // each once
  EXPECT_EQ(PackerPointer(chat, r), 2);
}

// The run does not create the directory that OUTBOUND names. It reports the packet it could not
// open, and the message stays new for a later run.
TEST_F(PackTest, MissingOutboundDirectoryWritesNothingAndFails) {
  t.WriteSetup({"NOSETUP", "AREA 3 FIDO_TECH 250/14", "OUTBOUND " + t.Path("nowhere")});
  t.AddMessage(tech, Msg("Tech"), {"three"});
  RunResult r = Pack();
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  Packing Message 1",
                                         "  Error opening NMF " + t.Path("nowhere/") +
                                             "00FA000E.out for output; message NOT written!"}))
      << r.out;
  EXPECT_EQ(t.Headers(tech)[0].received, 0);
  EXPECT_EQ(PackerPointer(tech, r), 0);
}

// A packet that cannot be extended is neither repaired nor replaced, since it may hold messages
// still waiting to be sent. Its bytes must stay the same, and the new message stays unsent.
TEST_F(PackTest, DamagedPacketIsNeverOverwritten) {
  struct Case {
    std::string bytes;
    std::string why;
  };
  TestPackedMessage m;
  m.text = "Some text";
  std::string full = PacketBytes(250, 1, 250, 14, {m});
  const Case cases[] = {
      {std::string(30, '\0'), "is shorter than 60 bytes"},
      {full.substr(0, full.size() - 3), "does not end in two zero bytes"},  // cut in its text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    BbsTree tree;
    TestBoard b = tree.AddBoard(3, "tech");
    tree.WriteBoardList();
    WritePackerUsers(tree);
    tree.WriteSetup({"NOSETUP", "AREA 3 FIDO_TECH 250/14"});
    tree.AddMessage(b, Msg("Tech"), {"text"});
    testing::SetPacker(tree, b, 0);
    WriteFile(tree.Path("out/00FA000E.out"), c.bytes);
    RunResult r = tree.Run({"P"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    std::string path = tree.Path("out/00FA000E.out");
    EXPECT_TRUE(ContainsRun(Lines(r.out),
                            {"  Packet " + path + " " + c.why + "; left untouched.",
                             "  Error opening NMF " + path + " for output; message NOT written!"}))
        << r.out;
    EXPECT_EQ(ReadFile(path), c.bytes);
    EXPECT_EQ(tree.Headers(b)[0].received, 0);
  }
}

// The origin line ends with the full address in parentheses, also after an
// ORIG_TEXT, as peers read it; the zone is named when ORIGIN names one.
TEST_F(PackTest, TheOriginLineEndsWithTheFullAddress) {
  // Each entry pairs the extra setup lines with the origin line they must give. The first entry
  // sets both a zone and a text, the others one of the two.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"ORIGIN 2:250/1", "ORIG_TEXT \"My BBS\""}, " * Origin: My BBS (2:250/1)\r\n"},
      {{"ORIG_TEXT \"My BBS\""}, " * Origin: My BBS (250/1)\r\n"},
      {{"ORIGIN 2:250/1"}, " * Origin: (2:250/1)\r\n"}};
  uint16_t sent = 0;
  for (const auto& [extra, line] : cases) {
    SCOPED_TRACE(line);
    Setup(extra);
    t.AddMessage(tech, Msg("Origin"), {"text"});
    ASSERT_EQ(Pack().exitCode, 0);
    ParsedPacket p = ParsePacket(Packet("00FA000E.out"));
    // The packet is extended by every case, so its message count has to follow the number of runs,
    // and the newest message is the last one.
    ASSERT_EQ(p.messages.size(), ++sent);
    EXPECT_NE(p.messages.back().text.find(kTear + line), std::string::npos) << p.messages.back().text;
  }
}

// The lines come to 14,890 bytes: 200 times 70 letters, 490 digits and 400 bytes of line ends. The
// differing numbers and letters make a lost, repeated or swapped line show up in the comparison.
TEST_F(PackTest, LongMessageIsExportedWhole) {
  Setup();
  std::vector<std::string> lines;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    std::string l = std::to_string(i) + std::string(70, static_cast<char>('a' + i % 26));
    lines.push_back(l);
    expected += l + "\r\n";
  }
  t.AddMessage(tech, Msg("Long"), lines);
  ASSERT_EQ(Pack().exitCode, 0);
  ParsedPacket p = ParsePacket(Packet("00FA000E.out"));
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_GT(p.messages[0].text.size(), 8226u);
  EXPECT_EQ(p.messages[0].text, "AREA:FIDO_TECH\r" + kChrs + expected + kTear + kOrigin +
                                    "\r\nSEEN-BY: 250/1 14 \r\n" + kPath);
  EXPECT_TRUE(p.endsWithEndOfPacket);
}

// Line numbers are 16-bit values, and 40000 read as a signed one would be -25536. The filler lines
// push the message past that limit.
TEST_F(PackTest, MessagePastLine32767KeepsItsText) {
  Setup();
  std::string filler = LineRecordBytes("filler");
  std::string lin;
  lin.reserve(40000 * filler.size());
  for (int i = 0; i < 40000; ++i) lin += filler;
  WriteFile(tech.stem + ".lin", lin);
  t.AddMessage(tech, Msg("Far"), {"far away", "still here"});
  // Makes sure that the message really starts behind the filler, or the rest of the test would
  // prove nothing.
  ASSERT_EQ(t.Headers(tech)[0].firstLine, 40000);
  ASSERT_EQ(Pack().exitCode, 0);
  ParsedPacket p = ParsePacket(Packet("00FA000E.out"));
  EXPECT_EQ(p.messages[0].text.find("AREA:FIDO_TECH\r" + kChrs + "far away\r\nstill here\r\n" + kTear), 0u);
}

TEST_F(PackTest, NulBytesOfADamagedBaseAreLeftOut) {
  // Name capitals are off so that the expected names differ from the stored ones by the NUL alone.
  Setup({"NO_PROPERNAMES"});
  // The lengths are given because a string made from the bare literal would end at the zero byte.
  // In a packet a NUL ends its field, so one copied from the base would cut the name and shift
  // every field after it.
  t.AddMessage(tech, Msg(std::string("Sub\0ject", 8), std::string("JO\0HN", 5),
                          std::string("A\0LL", 4)),
               {std::string("te\0xt", 5)});
  ASSERT_EQ(Pack().exitCode, 0);
  ParsedPacket p = ParsePacket(Packet("00FA000E.out"));
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].to, "ALL");
  EXPECT_EQ(p.messages[0].from, "JOHN");
  EXPECT_EQ(p.messages[0].subject, "Subject");
  EXPECT_EQ(p.messages[0].text.find("AREA:FIDO_TECH\r" + kChrs + "text\r\n"), 0u);
  EXPECT_TRUE(p.endsWithEndOfPacket);
}

// ---- A write that fails part-way leaves the packet as it was.

// Runs the binary with its file size limit (RLIMIT_FSIZE) at `blocks` of 512
// bytes, so a write past it fails with "disk full".
RunResult RunWithFileLimit(const BbsTree& tree, int blocks, const std::string& arg) {
  // Going over the limit raises XFSZ, which would end the program. The empty trap makes the shell
  // ignore it, and that setting lasts across exec, so the write returns an error instead. Thanks
  // to exec the exit code is the program's own.
  std::string script = "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec '" +
                       std::string(TARNWICK_BINARY) + "' " + arg;
  return RunProgram(tree.root(), "/bin/sh", {"-c", script});
}

// The limit of 2,048 bytes lies above the size of the waiting packet and below that of the packet
// with the new message, so the write stops in the middle. The packet has to be cut back to its old
// length, and the message stays unsent with the pointer at 0.
TEST_F(PackTest, FailedWriteCutsAnExistingPacketBack) {
  Setup();
  std::string before = PacketBytes(250, 1, 250, 14, {TestPackedMessage{}});
  WriteFile(t.Path("out/00FA000E.out"), before);
  std::vector<std::string> lines(40, std::string(75, 'w'));  // about 3,100 bytes
  t.AddMessage(tech, Msg("Big"), lines);
  RunResult r = RunWithFileLimit(t, 4, "P");  // 2,048 bytes
  EXPECT_EQ(r.exitCode, 101) << r.out;
  EXPECT_EQ(Packet("00FA000E.out"), before);
  EXPECT_EQ(t.Headers(tech)[0].received, 0);
  EXPECT_EQ(PackerPointer(tech, r), 0);
}

// Here no packet existed before, so going back means removing the file. A part left behind would
// count as a damaged packet in the next run and block this system.
TEST_F(PackTest, FailedWriteRemovesThePacketItCreated) {
  Setup();
  std::vector<std::string> lines(40, std::string(75, 'w'));
  t.AddMessage(tech, Msg("Big"), lines);
  RunResult r = RunWithFileLimit(t, 4, "P");
  EXPECT_EQ(r.exitCode, 101) << r.out;
  EXPECT_FALSE(HasPacket("00FA000E.out"));
  EXPECT_EQ(t.Headers(tech)[0].received, 0);
  EXPECT_EQ(PackerPointer(tech, r), 0);
}

// Follows ids through several runs: a reply names the id of the message it answers, whether that
// came from the network or was sent from here, and messages that come back with known ids are not
// stored again.
TEST_F(PackTest, AnswersNameTheMsgidOfWhatTheyAnswerAndCopiesSentBackAreDupes) {
  Setup();
  // A message from the network with a MSGID, and one without.
  TestPackedMessage fromNet;
  fromNet.subject = "Question";
  fromNet.text = "AREA:FIDO_CHAT\r\x01MSGID: 2:250/14 0000abcd\rWho knows?\r";
  TestPackedMessage plain = fromNet;
  plain.subject = "No id";
  plain.text = "AREA:FIDO_CHAT\rNo MSGID here\r";
  WriteFile(t.Path("in/0000fffe.pkt"), PacketBytes(250, 14, 250, 1, {fromNet, plain}));
  ASSERT_EQ(t.Run({"U"}).exitCode, 0);
  TestHeader toNet = Msg("Re: Question");
  // The unpack run stored the two network messages as 1 and 2, so the two answers become messages
  // 3 and 4.
  toNet.replyTo = 1;
  t.AddMessage(chat, toNet, {"I do."});
  TestHeader toPlain = Msg("Re: No id");
  toPlain.replyTo = 2;
  t.AddMessage(chat, toPlain, {"Nor here."});
  ASSERT_EQ(Pack().exitCode, 0);
  // The answer to our own answer, sent in a later run.
  TestHeader toOwn = Msg("Re: Re: Question");
  // Message 3 got its id in the pack run just made, so the id has to be kept beyond that run for
  // the REPLY line to name it.
  toOwn.replyTo = 3;
  t.AddMessage(chat, toOwn, {"Indeed."});
  ASSERT_EQ(Pack().exitCode, 0);

  const std::string packet = Packet("00FA000F.out");
  const ParsedPacket p = ParsePacket(packet);
  // The packet for 250/15 holds the three answers written here and not the two messages that came
  // from the network.
  ASSERT_EQ(p.messages.size(), 3u);
  EXPECT_EQ(p.messages[0].reply, "2:250/14 0000abcd");
  // The message answered had no MSGID, so there is nothing to name and the REPLY line is left out.
  EXPECT_EQ(p.messages[1].reply, "");
  EXPECT_EQ(p.messages[2].reply, p.messages[0].msgid);
  // Searching backwards from position 0 can match at the start alone, so this checks that each id
  // begins with the system's own address.
  for (const TestPackedMessage& m : p.messages) EXPECT_EQ(m.msgid.rfind("250/1 ", 0), 0u) << m.msgid;
  // Both messages come from one run, perhaps within the same second, and still need different
  // serials.
  EXPECT_NE(p.messages[0].msgid, p.messages[1].msgid);
  EXPECT_NE(p.messages[1].msgid, p.messages[2].msgid);

  // 250/15 sends them back (a loop in the network): dupes, not stored.
  std::string back = packet;
  // Swaps the node words at 0 and 2 and the net words at 20 and 22, so that the packet seems to
  // come from 250/15. The ids in it stay as they were sent, which is how they are recognised.
  for (std::size_t at : {std::size_t{0}, std::size_t{20}})
    for (std::size_t k = 0; k < 2; ++k) std::swap(back[at + k], back[at + 2 + k]);
  WriteFile(t.Path("in/0000ffff.pkt"), back);
  const std::size_t before = t.Headers(chat).size();
  RunResult u = t.Run({"U"});
  ASSERT_EQ(u.exitCode, 0) << u.out;
  EXPECT_NE(u.out.find("  3 dupe(s) in area FIDO_CHAT not stored again"), std::string::npos) << u.out;
  EXPECT_EQ(t.Headers(chat).size(), before);
}

}  // namespace
}  // namespace tarnwick::testing
