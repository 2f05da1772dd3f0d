// End-to-end cases at the edges of inbound and outbound packets: where a
// packet ends, packets that may not be opened for writing, and the exact
// bytes of unusual packed messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/fixtures.h"

namespace tarnwick::testing {
namespace {

// The packer user is record 1 of users.bbs.
constexpr uint16_t kPacker = 1;

// A BBS with the echo area FIDO_CHAT on board 1 and the DUMP area on board 9.
struct ChatBbs {
  BbsTree tree;
  TestBoard chat, dump;

  explicit ChatBbs(const std::vector<std::string>& extra = {}) {
    chat = tree.AddBoard(1, "CHAT");
    dump = tree.AddBoard(9, "DUMP");
    tree.WriteBoardList();
    tree.WriteUsers({{"SYSOP", "pw", 0}, {"Tarnwick", "secret", 0}});
    for (const TestBoard& b : tree.boards) tree.SetPointer(b, 1, 0);  // the packer's
    std::vector<std::string> setup = {"AREA 1 FIDO_CHAT 250/14", "AREA 9 DUMP"};
    setup.insert(setup.end(), extra.begin(), extra.end());
    tree.WriteSetup(setup);
  }

  std::string In(const std::string& name) const { return tree.Path("in/" + name); }

  // The second stored line (the first text line) of every message of a board.
  std::vector<std::string> FirstTextLines(const TestBoard& b) const {
    std::vector<std::string> out;
    for (const TestHeader& h : tree.Headers(b)) out.push_back(tree.MessageText(b, h).at(1));
    return out;
  }
};

TestPackedMessage Echo(const std::string& text) {
  TestPackedMessage m;
  m.text = "AREA:FIDO_CHAT\r" + text;
  return m;
}

// The bytes of one packed message as it stands in a packet.
std::string MessageBytes(const TestPackedMessage& m) {
  std::string packet = PacketBytes(250, 14, 250, 1, {m});
  return packet.substr(58, packet.size() - 60);
}

TEST(PacketEnd, ALeadingTwoStartsAMessageWhateverTheByteAfterIt) {
  ChatBbs bbs;
  std::string second = MessageBytes(Echo("Second\r"));
  second[1] = '\x07';  // the high byte of messageType is never looked at
  std::string bytes = PacketBytes(250, 14, 250, 1, {Echo("First\r")});
  bytes.resize(bytes.size() - 2);
  bytes += second + MessageBytes(Echo("Third\r")) + std::string(2, '\0');
  WriteFile(bbs.In("p.pkt"), bytes);
  RunResult r = bbs.tree.Run({"U"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(bbs.FirstTextLines(bbs.chat), (std::vector<std::string>{"First", "Second", "Third"}));
}

TEST(PacketEnd, AZeroEndsThePacketWhateverFollows) {
  // After the first zero byte come another message (its leading 2 is the
  // byte that a reader looking at the whole word would take as the second
  // byte of EndOfPacket) and then a whole packet's worth of messages.
  ChatBbs bbs;
  std::string bytes = PacketBytes(250, 14, 250, 1, {Echo("Kept\r")});
  bytes.resize(bytes.size() - 2);
  bytes += std::string(1, '\0') + MessageBytes(Echo("Behind the end\r")) + std::string(2, '\0');
  WriteFile(bbs.In("p.pkt"), bytes);
  RunResult r = bbs.tree.Run({"U"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(bbs.FirstTextLines(bbs.chat), std::vector<std::string>{"Kept"});
  EXPECT_EQ(bbs.tree.Pointer(bbs.chat, kPacker), 1);
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"    Area filename: " + bbs.chat.stem,
                                         "  *** End of Messages ***", "Unpacking Finished."}))
      << r.out;
}

TEST(ReadOnlyPacket, IsNotOpenedAndTheNextPacketIsUnpacked) {
  // The open asks for reading and writing, which a read-only file refuses,
  // whoever runs the program.
  ChatBbs bbs;
  WriteFile(bbs.In("a.pkt"), PacketBytes(250, 14, 250, 1, {Echo("Read-only\r")}));
  WriteFile(bbs.In("b.pkt"), PacketBytes(250, 14, 250, 1, {Echo("Writable\r")}));
  ASSERT_EQ(::chmod(bbs.In("a.pkt").c_str(), 0444), 0);
  RunResult r = bbs.tree.Run({"U"});
  ASSERT_EQ(r.exitCode, 1) << r.out;  // a packet was not read
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  Proceeding to " + bbs.In("a.pkt"),
                                         "  Error opening PF " + bbs.In("a.pkt") +
                                             " as input; packet file NOT read!",
                                         "  Proceeding to " + bbs.In("b.pkt")}))
      << r.out;
  EXPECT_EQ(bbs.FirstTextLines(bbs.chat), std::vector<std::string>{"Writable"});
}

TEST(InboundDirectory, WithAndWithoutItsBackslashTheSameSearchAndLines) {
  for (const char* dir : {"C:\\IN", "C:\\IN\\"}) {
    SCOPED_TRACE(dir);
    BbsTree tree;
    TestBoard chat = tree.AddBoard(1, "CHAT");
    tree.WriteBoardList();
    tree.WriteUsers({{"SYSOP", "pw", 0}, {"Tarnwick", "secret", 0}});
    tree.WriteSetup({"DRIVE C: " + tree.root(), std::string("INBOUND ") + dir,
                     "AREA 1 FIDO_CHAT 250/14"});
    WriteFile(tree.Path("in/0000FFFE.PKT"), PacketBytes(250, 14, 250, 1, {Echo("Hello\r")}));
    RunResult r = tree.Run({"U"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(ContainsRun(Lines(r.out), {"  Unpacking Mail Packets",
                                           "  Proceeding to C:\\IN\\0000FFFE.PKT",
                                           "  --Orig: 250/14; Dest: 250/1; Product: 0"}))
        << r.out;
    EXPECT_EQ(tree.Headers(chat).size(), 1u);
  }
}

TEST(ToLine, ItsMessageToLineGoesToTheScreenOnlyWhateverTheScreenSetting) {
  ChatBbs bbs({"EMAIL 2", "NOSCREEN", "LOGFILE"});
  TestBoard mail = bbs.tree.AddBoard(2, "MAIL");
  bbs.tree.WriteBoardList();
  TestHeader h;
  h.subject = "Direct";
  bbs.tree.AddMessage(mail, h, {"to: 260/3", "Hi"});
  bbs.tree.SetPointer(mail, kPacker, 0);
  RunResult r = bbs.tree.Run({"P"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> screen = Lines(r.out);
  std::vector<std::string> log = Lines(ReadFile(bbs.tree.Path("tarnwick.log")));
  EXPECT_TRUE(ContainsRun(screen, {"Message to 260/3"})) << r.out;
  EXPECT_FALSE(ContainsRun(screen, {"  Message to  :260/3"})) << r.out;
  EXPECT_TRUE(ContainsRun(log, {"  Packing Message 1", "  Message to  :260/3",
                                "  Writing " + bbs.tree.Path("out/") + "01040003.out"}));
  EXPECT_FALSE(ContainsRun(log, {"Message to 260/3"}));
}

TEST(ReadOnlyPacket, AnOutboundPacketThatIsReadOnlyIsNotExtended) {
  ChatBbs bbs;
  const std::string path = bbs.tree.Path("out/00FA000E.out");
  const std::string before = PacketBytes(250, 1, 250, 14, {TestPackedMessage{}});
  WriteFile(path, before);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  TestHeader h;
  h.subject = "Waiting";
  bbs.tree.AddMessage(bbs.chat, h, {"text"});
  bbs.tree.SetPointer(bbs.chat, kPacker, 0);
  RunResult r = bbs.tree.Run({"P"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  Packing Message 1", "  Error opening NMF " + path +
                                                                    " for output; message NOT written!"}))
      << r.out;
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(bbs.tree.Headers(bbs.chat).at(0).received, 0);
  EXPECT_EQ(bbs.tree.Pointer(bbs.chat, kPacker), 0);
}

// Writes `count` headers of one line each ("Sn" subjects) to a board.
void FillBoard(const TestBoard& b, uint32_t count) {
  WriteFile(b.stem + ".lin", LineRecordBytes("text"));
  std::string mes;
  mes.reserve(std::size_t{count} * 153);
  for (uint32_t i = 0; i < count; ++i) {
    TestHeader h;
    h.from = "JOHN DOE";
    h.to = "ALL";
    h.subject = "S" + std::to_string(i + 1);
    mes += HeaderRecordBytes(h);
  }
  WriteFile(b.stem + ".mes", mes);
}

TEST(MessageCount, APointerCannotPassMessage65535) {
  // Messages 65,536 and 65,537 lie beyond what the 16-bit pointer can
  // count: the packer stops at 65,535, and the pointer does not wrap.
  ChatBbs bbs;
  FillBoard(bbs.chat, 65537);
  bbs.tree.SetPointer(bbs.chat, kPacker, 65534);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    RunResult r = bbs.tree.Run({"P"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("Message Pointer Error"), std::string::npos) << r.out;
    EXPECT_EQ(bbs.tree.Pointer(bbs.chat, kPacker), 65535);
    ParsedPacket p = ParsePacket(ReadFile(bbs.tree.Path("out/00FA000E.out")));
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].subject, "S65535");
  }
}

TEST(MessageCount, AMessagePastNumber65535IsOrphaned) {
  ChatBbs bbs;
  FillBoard(bbs.chat, 65534);
  bbs.tree.SetPointer(bbs.chat, kPacker, 65534);  // every local message sent
  WriteFile(bbs.In("p.pkt"),
            PacketBytes(250, 14, 250, 1, {Echo("Number 65535\r"), Echo("Number 65536\r")}));
  RunResult r = bbs.tree.Run({"U"});
  ASSERT_EQ(r.exitCode, 1) << r.out;  // a message waits for room on its board
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"    Area filename: " + bbs.chat.stem,
                                         "  *** Area FIDO_CHAT full, message orphaned.",
                                         "  *** End of Messages ***"}))
      << r.out;
  std::vector<TestHeader> headers = bbs.tree.Headers(bbs.chat);
  ASSERT_EQ(headers.size(), 65535u);
  EXPECT_EQ(bbs.tree.MessageText(bbs.chat, headers.back()).at(1), "Number 65535");
  EXPECT_EQ(bbs.tree.Pointer(bbs.chat, kPacker), 65535);
}

}  // namespace
}  // namespace tarnwick::testing
