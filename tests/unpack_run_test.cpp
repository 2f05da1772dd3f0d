// Whole unpack runs (`tarnwick U`) of the built program on BBS trees:
// log lines, stored messages, parts, routing, orphans and odd packets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "program/main_sequence.h"
#include "platform/host_file_system.h"
#include "run/run_context.h"
#include "support/bbs_tree.h"
#include "support/fake_services.h"
#include "support/fixtures.h"

namespace tarnwick::testing {
namespace {

// The packer user is record 1 of users.bbs; record 0 is a BBS user.
constexpr uint16_t kPacker = 1;

// A BBS with the echo area FIDO_CHAT on board 1, TECH on board 2, the DUMP
// area on board 9 and netmail on board 5; users SYSOP and JOHN SMITH.
struct Bbs {
  BbsTree tree;
  TestBoard chat, tech, dump, mail;

  // The extra setup lines go after the standard ones, so a test adds a keyword without repeating
  // the areas. Without the dump area the board still exists in the tree, but no setup line names
  // it, which is what makes a message with no place to go an orphan.
  explicit Bbs(const std::vector<std::string>& extra = {}, bool withDump = true,
               const std::vector<std::string>& startup = {"MESSAGE LINES 40"}) {
    chat = tree.AddBoard(1, "CHAT");
    tech = tree.AddBoard(2, "TECH");
    dump = tree.AddBoard(9, "DUMP");
    mail = tree.AddBoard(5, "NETMAIL");
    tree.WriteBoardList(startup);
    // The order gives the record numbers: SYSOP is 0, the packer's own user is 1 (kPacker) and
    // JOHN SMITH is 2. A user put in before the packer would make the Pointer checks read another
    // user's entry.
    tree.WriteUsers({{"SYSOP", "pw", 0}, {"Tarnwick", "secret", 0}, {"JOHN SMITH", "js", 0}});
    std::vector<std::string> setup = {"AREA 1 FIDO_CHAT 250/14", "AREA 2 TECH 250/14", "EMAIL 5"};
    if (withDump) setup.push_back("AREA 9 DUMP");
    setup.insert(setup.end(), extra.begin(), extra.end());
    tree.WriteSetup(setup);
  }

  // The path is built as the program logs it, so it serves both for writing a packet and for
  // comparing log lines.
  std::string In(const std::string& name) const { return tree.Path("in/" + name); }
  // A packet written under a name already used replaces the file, which is how some tests play a
  // mailer that finishes a packet later. The addresses are fixed: from 250/14 to 250/1, as the
  // "--Orig" log line shows them.
  void Packet(const std::string& name, const std::vector<TestPackedMessage>& messages) const {
    WriteFile(In(name), PacketBytes(250, 14, 250, 1, messages));
  }
  RunResult Run(const std::vector<std::string>& args = {"U"}) const { return tree.Run(args); }
};

// Builds an echomail message: the first line of its text names the area, and its CR ends that
// line. The fields left alone keep the defaults that the tests expect in the log and headers, such
// as JOHN DOE, ALL and Hello.
TestPackedMessage Echo(const std::string& tag, const std::string& text) {
  TestPackedMessage m;
  m.text = "AREA:" + tag + "\r" + text;
  return m;
}

// Without an AREA line the message is netmail, so it is routed by its addressee and the test has
// to choose one.
TestPackedMessage Netmail(const std::string& to, const std::string& text) {
  TestPackedMessage m;
  m.to = to;
  m.text = text;
  return m;
}

// The lines of the run's output from the unpack run's first line on.
std::vector<std::string> UnpackLines(const RunResult& r) {
  // What the program prints before the unpack run is dropped. If the buffer line never came, the
  // result is empty, so a check for expected lines fails instead of matching start-up output.
  std::vector<std::string> lines = Lines(r.out);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind("  Buffer size = ", 0) == 0)
      return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
  return {};
}

// The raw line-end markers of every stored line (-1 for an 80-byte line).
std::vector<int> Markers(const TestBoard& b) {
  // A stored line is a record of 81 bytes: a length byte, then up to 80 bytes of text, with the
  // marker directly after the text. For a length of 5 the marker is at offset 6 of the record; a
  // text of 80 bytes fills it and leaves no room for one. Bytes after the last whole record are
  // ignored.
  std::string lin = ReadFile(b.stem + ".lin");
  std::vector<int> out;
  for (std::size_t at = 0; at + 81 <= lin.size(); at += 81) {
    std::size_t len = static_cast<uint8_t>(lin[at]);
    out.push_back(len < 80 ? static_cast<uint8_t>(lin[at + 1 + len]) : -1);
  }
  return out;
}

// Follows one message from the packet to the log, the header, the stored lines and the message
// pointer. It runs once with and once without a slash at the end of the inbound path, and both
// must log the same packet path.
TEST(UnpackRun, TheExampleRun) {
  for (const char* inbound : {"in", "in/"}) {
    SCOPED_TRACE(inbound);
    Bbs bbs;
    // Replaces the setup that the constructor wrote, so this run knows the inbound directory and a
    // single area, with no dump or netmail area.
    bbs.tree.WriteSetup({"INBOUND " + bbs.tree.Path(inbound), "AREA 1 FIDO_CHAT 250/14"});
    bbs.Packet("0000FFFE.PKT", {Echo("FIDO_CHAT", "Hello all\rSecond line\r")});
    const std::string packet = ReadFile(bbs.In("0000FFFE.PKT"));
    RunResult r = bbs.Run();
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::vector<std::string> lines = UnpackLines(r);
    // Only the first ten lines are compared. Shorter output is filled up with empty strings, so
    // the comparison shows the difference and nothing is read past the end.
    lines.resize(10);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"  Buffer size = 65500 bytes.", "  Unpacking Mail Packets",
                                        "  Proceeding to " + bbs.In("0000FFFE.PKT"),
                                        "  --Orig: 250/14; Dest: 250/1; Product: 0",
                                        "  --Fr: JOHN DOE; To: ALL; Su: Hello; Not Private",
                                        "  Area line is FIDO_CHAT",
                                        "    Area filename: " + bbs.chat.stem,
                                        "  *** End of Messages ***", "Unpacking Finished.", ""}))
        << r.out;

    auto headers = bbs.tree.Headers(bbs.chat);
    ASSERT_EQ(headers.size(), 1u);
    const TestHeader& h = headers[0];
    EXPECT_EQ(h.from, "JOHN DOE");
    EXPECT_EQ(h.to, "ALL");
    EXPECT_EQ(h.subject, "Hello");
    EXPECT_EQ(h.date, "03/07/95");
    EXPECT_EQ(h.time, "14:05:09");
    EXPECT_EQ(h.board, 1);
    EXPECT_EQ(h.deleted, 0);
    EXPECT_EQ(h.isPrivate, 0);
    EXPECT_EQ(h.received, 0);
    EXPECT_EQ(h.nextReply, 0);
    EXPECT_EQ(h.replyTo, 0);
    EXPECT_EQ(h.firstLine, 0);
    EXPECT_EQ(h.lastLine, 2);
    EXPECT_EQ(bbs.tree.MessageText(bbs.chat, h),
              (std::vector<std::string>{"ORIGIN:250/14 ", "Hello all", "Second line"}));
    // Marker 1 is a hard line end, here one for each CR of the text and one for the origin-address
    // line put before it.
    EXPECT_EQ(Markers(bbs.chat), (std::vector<int>{1, 1, 1}));
    // The packer has "read" what it stored itself, so its pointer moves to message 1, while the
    // pointer of the user in record 0 stays and the message is new to that user.
    EXPECT_EQ(bbs.tree.Pointer(bbs.chat, kPacker), 1);
    EXPECT_EQ(bbs.tree.Pointer(bbs.chat, 0), 0);
    // The packet stays where it was, unchanged.
    EXPECT_EQ(ReadFile(bbs.In("0000FFFE.PKT")), packet);
  }
}

// No mail is a normal run: it logs its opening and closing lines, ends with 0 and leaves the board
// files empty.
TEST(UnpackRun, EmptyInboundDirectory) {
  Bbs bbs;
  RunResult r = bbs.Run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> lines = UnpackLines(r);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"  Buffer size = 65500 bytes.", "  Unpacking Mail Packets",
                                      "Unpacking Finished.", ""}));
  EXPECT_EQ(ReadFile(bbs.chat.stem + ".mes"), "");
  EXPECT_EQ(ReadFile(bbs.chat.stem + ".lin"), "");
}

TEST(UnpackRun, AMissingInboundDirectoryHaltsWithExitOne) {
  // A directory of that name in any case is found; none at all is a fault
  // of the setup, not a run without mail.
  for (const char* inbound : {"/nonexistent-tarnwick-inbound", "missing/in", "IN"}) {
    SCOPED_TRACE(inbound);
    // The INBOUND line goes in as an extra setup line. The tree's directory is called "in", so
    // "IN" is found only when the case of the name is ignored.
    Bbs bbs({std::string("INBOUND ") + inbound});
    RunResult r = bbs.Run();
    const bool exists = std::string(inbound) == "IN";
    EXPECT_EQ(r.exitCode, exists ? 0 : 1) << r.out;
    std::vector<std::string> lines = Lines(r.out);
    // The log shows the directory with a slash added: "missing/in" appears as "missing/in/". The
    // check runs both ways, so the existing directory must not bring the halt message either.
    EXPECT_EQ(ContainsRun(lines, {"  Cannot open inbound directory " + std::string(inbound) +
                                      "/; Tarnwick halts.",
                                  "Tarnwick Done."}),
              !exists)
        << r.out;
    EXPECT_EQ(ContainsRun(lines, {"Unpacking Finished."}), exists) << r.out;
  }
}

TEST(UnpackRun, PacketsInNameOrderAnUnopenablePacketIsSkipped) {
  Bbs bbs;
  // The packets are written out of order and with the extension in both cases, so the sequence
  // below comes from sorting and not from the order of writing. The name "c.pk" lacks the packet
  // extension and must never be proceeded to.
  bbs.Packet("b.PKT", {Echo("FIDO_CHAT", "Second packet\r")});
  bbs.Packet("a.pkt", {Echo("FIDO_CHAT", "First packet\r")});
  bbs.Packet("c.pk", {Echo("FIDO_CHAT", "Not a packet\r")});
  // A directory with a packet's name passes the name check but cannot be read as a file, which
  // gives an open error even when the tests run as root.
  MakeDirs(bbs.In("x.pkt"));
  RunResult r = bbs.Run();
  // A packet that was not read makes the run end with 1, after the others.
  ASSERT_EQ(r.exitCode, 1) << r.out;
  std::vector<std::string> lines = UnpackLines(r);
  EXPECT_TRUE(ContainsRun(lines, {"  Proceeding to " + bbs.In("x.pkt"),
                                  "  Error opening PF " + bbs.In("x.pkt") +
                                      " as input; packet file NOT read!",
                                  "Unpacking Finished."}))
      << r.out;
  std::vector<std::string> proceeding;
  // The prefix "  Proceeding to " has 16 characters, so what is left is the path alone.
  for (const auto& l : lines)
    if (l.rfind("  Proceeding to ", 0) == 0) proceeding.push_back(l.substr(16));
  EXPECT_EQ(proceeding, (std::vector<std::string>{bbs.In("a.pkt"), bbs.In("b.PKT"), bbs.In("x.pkt")}));
  auto headers = bbs.tree.Headers(bbs.chat);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(bbs.tree.MessageText(bbs.chat, headers[0])[1], "First packet");
  EXPECT_EQ(bbs.tree.MessageText(bbs.chat, headers[1])[1], "Second packet");
  EXPECT_EQ(bbs.tree.Pointer(bbs.chat, kPacker), 2);
}

// A packet with a header and an end mark but no messages is whole: the log goes straight from the
// addresses to the end of messages, and the exit code is 0.
TEST(UnpackRun, PacketHeaderOnly) {
  Bbs bbs;
  bbs.Packet("empty.pkt", {});
  RunResult r = bbs.Run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(ContainsRun(UnpackLines(r), {"  --Orig: 250/14; Dest: 250/1; Product: 0",
                                           "  *** End of Messages ***", "Unpacking Finished."}));
}

TEST(UnpackRun, PacketShorterThanItsHeaderIsSkippedAndTheOthersAreUnpacked) {
  // The sizes run from an empty file to one byte less than the 58-byte header, so both ends of the
  // range that counts as too short are covered.
  for (std::size_t size : {0, 1, 40, 57}) {
    SCOPED_TRACE(size);
    Bbs bbs;
    WriteFile(bbs.In("a.pkt"), std::string(size, '\0'));
    bbs.Packet("b.pkt", {Echo("FIDO_CHAT", "Still unpacked\r")});
    RunResult r = bbs.Run();
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(ContainsRun(UnpackLines(r), {"  Proceeding to " + bbs.In("a.pkt"),
                                             "  Packet " + bbs.In("a.pkt") +
                                                 " is shorter than its 58-byte header; packet "
                                                 "file NOT read!",
                                             "  Proceeding to " + bbs.In("b.pkt")}))
        << r.out;
    // The short packet must not stop the run: b.pkt comes after it and its message is stored.
    ASSERT_EQ(bbs.tree.Headers(bbs.chat).size(), 1u);
    EXPECT_EQ(ReadFile(bbs.In("a.pkt")).size(), size);
    // Once whole, the packet is read (a mailer may still have been writing it).
    bbs.Packet("a.pkt", {Echo("FIDO_CHAT", "Whole now\r")});
    r = bbs.Run();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // Two and not three messages: a.pkt adds its own, while b.pkt, still in the directory, is not
    // stored a second time.
    EXPECT_EQ(bbs.tree.Headers(bbs.chat).size(), 2u);
  }
}

TEST(UnpackRun, ACutPacketIsStoredAsFarAsItIsWholeAndReadOnOnceTheRestArrives) {
  Bbs bbs;
  const std::string whole = PacketBytes(250, 14, 250, 1,
                                        {Echo("FIDO_CHAT", "Complete one\r"),
                                         Echo("FIDO_CHAT", "Cut here and the rest follows\r"),
                                         Echo("FIDO_CHAT", "Third\r")});
  // The cut falls within the text of the second message, so the file holds the packet header, one
  // whole message and a part of the next.
  WriteFile(bbs.In("cut.pkt"), whole.substr(0, whole.find("and the rest")));
  for (int run = 0; run < 2; ++run) {
    // The packet as it was: the second run reads nothing again.
    RunResult r = bbs.Run();
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(ContainsRun(UnpackLines(r), {"  Packet " + bbs.In("cut.pkt") +
                                             " ends inside message 2; the rest waits",
                                             "Unpacking Finished."}))
        << r.out;
    // The warning goes to the error stream too, where it is seen even if nobody reads the screen
    // output.
    EXPECT_NE(r.err.find("ends inside message 2; the rest waits\n"), std::string::npos) << r.err;
    auto headers = bbs.tree.Headers(bbs.chat);
    ASSERT_EQ(headers.size(), 1u);  // nothing of the cut message is stored
  }
  // The rest arrives: the reading goes on after the message stored.
  WriteFile(bbs.In("cut.pkt"), whole.substr(0, whole.size() - 2));
  RunResult r = bbs.Run();
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(ContainsRun(UnpackLines(r), {"  Going on from message 2, where an earlier run stopped"}))
      << r.out;
  EXPECT_TRUE(ContainsRun(UnpackLines(r), {"  Packet " + bbs.In("cut.pkt") +
                                           " ends after message 3, before its end mark; the rest "
                                           "waits"}))
      << r.out;
  // With the end mark there the packet is complete. The first run over it ends with 0, and the one
  // after that reports it as unpacked already.
  WriteFile(bbs.In("cut.pkt"), whole);
  r = bbs.Run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  r = bbs.Run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("was unpacked by an earlier run"), std::string::npos) << r.out;
  // Each text once and in packet order: five runs over the growing file neither lost nor repeated
  // a message. Index 1 skips the origin-address line.
  std::vector<std::string> texts;
  for (const TestHeader& h : bbs.tree.Headers(bbs.chat))
    texts.push_back(bbs.tree.MessageText(bbs.chat, h).at(1));
  EXPECT_EQ(texts, (std::vector<std::string>{"Complete one", "Cut here and the rest follows", "Third"}));
}

TEST(UnpackRun, ADamagedMessageIsPassedOverAndThePacketReadOnFromTheNextOne) {
  // A subject of 90 bytes without its NUL, then two whole messages.
  Bbs bbs;
  TestPackedMessage bad = Echo("FIDO_CHAT", "Damaged\r");
  bad.subject = std::string(90, 's');
  std::string bytes = PacketBytes(250, 14, 250, 1, {Echo("FIDO_CHAT", "Before\r"), bad,
                                                    Echo("FIDO_CHAT", "After one\r"),
                                                    Echo("FIDO_CHAT", "After two\r")});
  // The subject's NUL goes: the field runs on into the text.
  const std::size_t nul = bytes.find(std::string(90, 's')) + 90;
  // Makes sure that the subject was written with all its 90 bytes and a NUL, so that the byte
  // erased next is the NUL and not a part of the text.
  ASSERT_EQ(bytes[nul], '\0');
  bytes.erase(nul, 1);
  WriteFile(bbs.In("a.pkt"), bytes);
  RunResult r = bbs.Run();
  // The exit code reports the message that was not stored, although the other three went through.
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.err.find("  Message 2 of " + bbs.In("a.pkt") +
                       " is damaged: its subject has no end within its size; NOT stored, the "
                       "packet is read on from the next message\n"),
            std::string::npos)
      << r.err;
  std::vector<std::string> texts;
  for (const TestHeader& h : bbs.tree.Headers(bbs.chat))
    texts.push_back(bbs.tree.MessageText(bbs.chat, h).at(1));
  EXPECT_EQ(texts, (std::vector<std::string>{"Before", "After one", "After two"}));
  // Read whole: the next run passes it over.
  r = bbs.Run();
  // The damage is reported once. The packet counts as read, so the second run ends with 0 and the
  // board keeps its three messages.
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(bbs.tree.Headers(bbs.chat).size(), 3u);
}

// Stores a text too long for one message, with and without locking (L), and checks the line
// ranges, the reply links between the parts and the packer's pointer. The message after the split
// one must not be linked to it.
TEST(UnpackRun, SplitMessageChainsItsPartsAndMovesThePointer) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"U"}, {"U", "L"}}) {
    SCOPED_TRACE(args.size());
    Bbs bbs;
    for (int i = 0; i < 10; ++i) {
      TestHeader h;
      h.subject = "Earlier " + std::to_string(i);
      bbs.tree.AddMessage(bbs.chat, h, {"ORIGIN:250/14 ", "Earlier"});
    }
    std::string text;
    for (int n = 1; n <= 100; ++n) text += "Line " + std::to_string(n) + "\r";
    bbs.Packet("long.pkt", {Echo("FIDO_CHAT", text), Echo("FIDO_CHAT", "After it\r")});
    RunResult r = bbs.Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    auto headers = bbs.tree.Headers(bbs.chat);
    // Ten earlier messages, three parts and the message after them make 14.
    ASSERT_EQ(headers.size(), 14u);
    const TestHeader &a = headers[10], &b = headers[11], &c = headers[12];
    // The links are message numbers counted from 1, and 0 means none. The parts have header
    // indexes 10, 11 and 12 and so are messages 11, 12 and 13: the first points on to 12, the
    // second to 13 and back to 11, the third back to 12.
    EXPECT_EQ((std::vector<int>{a.nextReply, a.replyTo, b.nextReply, b.replyTo, c.nextReply, c.replyTo}),
              (std::vector<int>{12, 0, 13, 11, 0, 12}));
    EXPECT_EQ((std::vector<int>{a.firstLine, a.lastLine, b.firstLine, b.lastLine, c.firstLine, c.lastLine}),
              (std::vector<int>{20, 59, 60, 99, 100, 122}));
    for (const TestHeader* h : {&a, &b, &c}) {
      EXPECT_EQ(h->subject, "Hello");
      EXPECT_EQ(h->from, "JOHN DOE");
      EXPECT_EQ(h->deleted, 0);
    }
    std::vector<std::string> first = bbs.tree.MessageText(bbs.chat, a);
    EXPECT_EQ(first.front(), "ORIGIN:250/14 ");
    EXPECT_EQ(first[38], "Line 38");
    EXPECT_EQ(first.back(), "\r\n(This message is continued in the next message...)");
    EXPECT_EQ(bbs.tree.MessageText(bbs.chat, b).front(), "Line 39");
    EXPECT_EQ(bbs.tree.MessageText(bbs.chat, c).back(), "Line 100");
    EXPECT_EQ(headers[13].firstLine, 123);
    EXPECT_EQ(headers[13].nextReply, 0);
    EXPECT_EQ(headers[13].replyTo, 0);
    // The pointer counts the parts as messages of their own: 10 + 3 + 1.
    EXPECT_EQ(bbs.tree.Pointer(bbs.chat, kPacker), 14);
  }
}

// The limit counts the origin-address line and the notice as well as the text.
TEST(UnpackRun, MessageLinesBoundary) {
  struct Case {
    int textLines;
    std::vector<std::size_t> partSizes;
  };
  // With 39 text lines the origin-address line makes 40, which just fits one part. With 40 there
  // are 41: the first part takes the origin-address line, 38 text lines and the notice, and the
  // second takes the 2 lines left.
  for (const Case& c : {Case{39, {40}}, Case{40, {40, 2}}}) {
    SCOPED_TRACE(c.textLines);
    Bbs bbs;
    std::string text;
    for (int n = 1; n <= c.textLines; ++n) text += "L" + std::to_string(n) + "\r";
    bbs.Packet("p.pkt", {Echo("FIDO_CHAT", text)});
    ASSERT_EQ(bbs.Run().exitCode, 0);
    std::vector<std::size_t> sizes;
    // Both line numbers are inclusive, hence the 1 added.
    for (const auto& h : bbs.tree.Headers(bbs.chat)) sizes.push_back(h.lastLine - h.firstLine + 1u);
    EXPECT_EQ(sizes, c.partSizes);
  }
}

// A soft end (marker 0) tells that the paragraph goes on in the next stored line, a hard end (1)
// that it stops there. Mixing them up would break or join paragraphs when the text is put together
// again.
TEST(UnpackRun, WrappedLinesAreStoredWithASoftEnd) {
  Bbs bbs;
  std::string words;
  while (words.size() < 120) words += "abcdefghi ";
  // Twelve words of nine letters and a space make 120 characters, and cutting to 119 takes off the
  // last space.
  words.resize(119);
  bbs.Packet("p.pkt", {Echo("FIDO_CHAT", words + "\r" + std::string(80, 'x') + "\rEnd")});
  ASSERT_EQ(bbs.Run().exitCode, 0);
  std::vector<std::string> lines = bbs.tree.LineTexts(bbs.chat);
  ASSERT_EQ(lines.size(), 6u);
  // A stored line takes up to 74 characters, but the eighth word would run from 70 to 78, so the
  // break comes before it and the space stays at the end of the first line.
  EXPECT_EQ(lines[1], words.substr(0, 70));
  EXPECT_EQ(lines[2], words.substr(70));
  // A word with no space to break at is cut at 74 characters: 80 become 74 and 6.
  EXPECT_EQ(lines[3], std::string(74, 'x'));
  EXPECT_EQ(lines[4], std::string(6, 'x'));
  // The last line has no CR in the packet and is still stored, with a hard end.
  EXPECT_EQ(lines[5], "End");
  EXPECT_EQ(Markers(bbs.chat), (std::vector<int>{1, 0, 1, 0, 1, 1}));
}

TEST(UnpackRun, KludgesAndSeenBy) {
  // The first control line ends in CR LF, so a reader that kept the LF would store it in front of
  // "Hello". There is one SEEN-BY line before the tear line and one after it.
  const std::string text =
      "\x01MSGID: 250/14 1234abcd\r\nHello\r\x01PATH: 250/14\rSEEN-BY: 250/1 250/14\r---\r"
      "SEEN-BY: 250/1 250/14\r";
  for (bool strip : {false, true}) {
    SCOPED_TRACE(strip);
    Bbs bbs(strip ? std::vector<std::string>{"STRIP_SEENBY"} : std::vector<std::string>{});
    bbs.Packet("p.pkt", {Echo("FIDO_CHAT", text)});
    ASSERT_EQ(bbs.Run().exitCode, 0);
    // Lines that start with byte 1 are stored in neither case. Stripping takes out the SEEN-BY
    // line before the tear line only; the one after it stays with both settings.
    std::vector<std::string> want = {"ORIGIN:250/14 ", "Hello"};
    if (!strip) want.push_back("SEEN-BY: 250/1 250/14");
    want.push_back("---");
    want.push_back("SEEN-BY: 250/1 250/14");
    EXPECT_EQ(bbs.tree.LineTexts(bbs.chat), want);
  }
}

// Bit 0 of the attribute word makes a message private and bit 2 marks it as received. The log has
// words for the private flag alone, so 4 still reads "Not Private".
TEST(UnpackRun, AttributeBitsAndTheirLogLines) {
  struct Case {
    uint16_t attribute;
    uint8_t isPrivate, received;
    const char* ending;
  };
  // 0xFFFA has every bit set except those two, so it shows that no other bit leaks into the flags.
  const Case cases[] = {{0, 0, 0, "Not Private"}, {1, 1, 0, "Private"}, {4, 0, 1, "Not Private"},
                        {5, 1, 1, "Private"},     {0xFFFA, 0, 0, "Not Private"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    Bbs bbs;
    TestPackedMessage m = Echo("FIDO_CHAT", "x\r");
    m.attribute = c.attribute;
    bbs.Packet("p.pkt", {m});
    RunResult r = bbs.Run();
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(ContainsRun(Lines(r.out), {std::string("  --Fr: JOHN DOE; To: ALL; Su: Hello; ") + c.ending}))
        << r.out;
    auto h = bbs.tree.Headers(bbs.chat).at(0);
    EXPECT_EQ(h.isPrivate, c.isPrivate);
    EXPECT_EQ(h.received, c.received);
  }
}

// The second form has a weekday, a day of one digit and no seconds: the day is padded and the
// seconds become 00. Month names are compared with their case, so "MAR" is not known and gives
// month 00, yet the message is still stored.
TEST(UnpackRun, BothDateForms) {
  struct Case {
    const char* dateTime;
    const char* date;
    const char* time;
  };
  const Case cases[] = {{"07 Mar 95  14:05:09", "03/07/95", "14:05:09"},
                        {"Tue  7 Mar 95 14:05", "03/07/95", "14:05:00"},
                        {"07 MAR 95  14:05:09", "00/07/95", "14:05:09"}};
  Bbs bbs;
  std::vector<TestPackedMessage> messages;
  for (const Case& c : cases) {
    // The texts are the same, but the dates differ, so none of the three is taken for a dupe of
    // another.
    messages.push_back(Echo("FIDO_CHAT", "x\r"));
    messages.back().dateTime = c.dateTime;
  }
  bbs.Packet("p.pkt", messages);
  ASSERT_EQ(bbs.Run().exitCode, 0);
  auto headers = bbs.tree.Headers(bbs.chat);
  ASSERT_EQ(headers.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(headers[i].date, cases[i].date) << cases[i].dateTime;
    EXPECT_EQ(headers[i].time, cases[i].time) << cases[i].dateTime;
  }
}

// Sends six messages through the routing rules: a known tag to its board, an unknown tag to the
// dump area, netmail to the netmail board if the addressee is a user, and otherwise to the dump
// area.
TEST(UnpackRun, RoutingByTagDumpAndEmail) {
  Bbs bbs;
  bbs.Packet("p.pkt", {Echo("TECH", "tech\r"), Echo("fido_chat", "lower case tag\r"),
                       Echo("UNKNOWN", "unknown tag\r"), Netmail("John Smith", "to a user\r"),
                       Netmail("Nobody Here", "to nobody\r"), Echo("FIDO_CHAT", "chat\r")});
  RunResult r = bbs.Run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // Collects the first text line of each message on a board; index 0 is the origin-address line.
  auto second = [&](const TestBoard& b) {
    std::vector<std::string> out;
    for (const auto& h : bbs.tree.Headers(b)) out.push_back(bbs.tree.MessageText(b, h).at(1));
    return out;
  };
  EXPECT_EQ(second(bbs.tech), std::vector<std::string>{"tech"});
  EXPECT_EQ(second(bbs.chat), std::vector<std::string>{"chat"});
  // Tags are compared with their case, so "fido_chat" does not match FIDO_CHAT and lands here.
  // User names are not: "John Smith" finds JOHN SMITH and is stored in upper case.
  EXPECT_EQ(second(bbs.dump), (std::vector<std::string>{"lower case tag", "unknown tag", "to nobody"}));
  EXPECT_EQ(second(bbs.mail), std::vector<std::string>{"to a user"});
  // The header carries the number of the board that the message was put on, not that of the area
  // it asked for.
  EXPECT_EQ(bbs.tree.Headers(bbs.dump).at(0).board, 9);
  EXPECT_EQ(bbs.tree.Headers(bbs.mail).at(0).to, "JOHN SMITH");
  EXPECT_EQ(bbs.tree.Pointer(bbs.dump, kPacker), 3);
  EXPECT_EQ(bbs.tree.Pointer(bbs.mail, kPacker), 1);
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  --Fr: JOHN DOE; To: JOHN SMITH; Su: Hello; Not Private",
                                         "    Area filename: " + bbs.mail.stem}))
      << r.out;
}

TEST(UnpackRun, OrphanedMessagesLeaveTheBoardsUnchanged) {
  Bbs bbs({}, /*withDump=*/false);
  bbs.Packet("p.pkt", {Echo("UNKNOWN", "nowhere\r"), Netmail("Nobody Here", "nowhere\r"),
                       Echo("FIDO_CHAT", "stored\r")});
  RunResult r = bbs.Run();
  // A message that no area is set up for does not count as a failure of the run, so the exit code
  // stays 0.
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> lines = UnpackLines(r);
  // No area means an empty file name, so the open that fails is that of ".lin" alone, with system
  // error 2 (no such file). Netmail has no tag, which leaves two spaces after "Area" in its orphan
  // line.
  EXPECT_TRUE(ContainsRun(lines, {"  Area line is UNKNOWN", "    Area filename: ",
                                  "  Error   2 opening .lin as input",
                                  "  *** Area UNKNOWN invalid, message orphaned."}))
      << r.out;
  EXPECT_TRUE(ContainsRun(lines, {"    Area filename: ", "  Error   2 opening .lin as input",
                                  "  *** Area  invalid, message orphaned."}))
      << r.out;
  for (const TestBoard& b : {bbs.tech, bbs.dump, bbs.mail}) {
    EXPECT_EQ(ReadFile(b.stem + ".mes"), "") << b.name;
    EXPECT_EQ(ReadFile(b.stem + ".lin"), "") << b.name;
  }
  auto headers = bbs.tree.Headers(bbs.chat);
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(bbs.tree.MessageText(bbs.chat, headers[0]).at(1), "stored");
}

TEST(UnpackRun, BoardFilesThatDoNotOpenOrphanTheMessage) {
  Bbs bbs;
  // With the pointer file gone the board is only partly there. The line file exists and would
  // open, so this shows that a message is not half stored.
  std::filesystem::remove(bbs.tech.stem + ".ptr");
  bbs.Packet("p.pkt", {Echo("TECH", "lost\r"), Echo("FIDO_CHAT", "kept\r")});
  RunResult r = bbs.Run();
  // Its board qualified: the message waits for the next run, which says so.
  ASSERT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(ContainsRun(UnpackLines(r), {"  Error   2 opening " + bbs.tech.stem + ".ptr as input",
                                           "  *** Area TECH invalid, message orphaned."}))
      << r.out;
  // Nothing was written to the line file before the pointer file failed to open, and the message
  // for the other board went through.
  EXPECT_EQ(ReadFile(bbs.tech.stem + ".lin"), "");
  EXPECT_EQ(bbs.tree.Headers(bbs.chat).size(), 1u);
}

TEST(UnpackRun, LineIndexesBeyond16BitsOrphanTheMessage) {
  // A line file of 65,530 lines: a message of 6 lines still fits (its last
  // line is line 65,535), one of 7 lines does not.
  Bbs bbs;
  // Growing the file this way fills it with zero bytes and gives 65,530 line records, numbered 0
  // to 65,529, without storing that many messages.
  ASSERT_EQ(::truncate((bbs.chat.stem + ".lin").c_str(), 65530L * 81), 0);
  bbs.Packet("p.pkt", {Echo("FIDO_CHAT", "1\r2\r3\r4\r5\r6\r"), Echo("FIDO_CHAT", "1\r2\r3\r4\r5\r")});
  RunResult r = bbs.Run();
  ASSERT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(ContainsRun(UnpackLines(r), {"    Area filename: " + bbs.chat.stem,
                                           "  *** Area FIDO_CHAT full, message orphaned."}))
      << r.out;
  auto headers = bbs.tree.Headers(bbs.chat);
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].firstLine, 65530);
  EXPECT_EQ(headers[0].lastLine, 65535);
  EXPECT_EQ(ReadFile(bbs.chat.stem + ".lin").size(), 65536u * 81);
  EXPECT_EQ(bbs.tree.Pointer(bbs.chat, kPacker), 1);
  // The message the full board could not take waits in a hold packet; the
  // inbound packet is done with.
  ParsedPacket held = ParsePacket(ReadFile(bbs.In("hold/p.pkt")));
  ASSERT_EQ(held.messages.size(), 1u);
  EXPECT_EQ(held.messages[0].text, "AREA:FIDO_CHAT\r1\r2\r3\r4\r5\r6\r");
  EXPECT_EQ(bbs.Run().exitCode, 0);
}

TEST(UnpackRun, NameTranslationOfTheAddresseeOnly) {
  // Two rules translate the same name, and the first one wins.
  Bbs bbs({"NAME John Smith:Sysop.", "NAME Jane Roe:Sysop."});
  // Sender and addressee have the same name, so a translation applied to both would show in the
  // stored sender.
  TestPackedMessage m = Netmail("Sysop", "Hi\r");
  m.from = "Sysop";
  bbs.Packet("p.pkt", {m});
  RunResult r = bbs.Run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(ContainsRun(UnpackLines(r), {"  -Name translation: SYSOP->JOHN SMITH",
                                           "  --Fr: SYSOP; To: JOHN SMITH; Su: Hello; Not Private",
                                           "    Area filename: " + bbs.mail.stem}))
      << r.out;
  // The translation comes before routing and before the "--Fr" log line, both of which use the new
  // name.
  auto h = bbs.tree.Headers(bbs.mail).at(0);
  EXPECT_EQ(h.to, "JOHN SMITH");
  EXPECT_EQ(h.from, "SYSOP");
}

TEST(UnpackRun, FieldLimitsAndAWholeText) {
  Bbs bbs;
  // 30,000 bytes of text in numbered lines of 20: every line is stored, in
  // as many parts as the part limit of 39 lines needs.
  std::string text;
  std::vector<std::string> want;
  for (int i = 0; text.size() < 30000; ++i) {
    char line[32];
    // Five digits, a space and 13 characters make 19, and the CR makes 20 bytes a line, so 30,000
    // bytes are 1,500 lines. The number in each line shows exactly where one is lost or repeated.
    std::snprintf(line, sizeof line, "%05d 0123456789abc", i);
    want.push_back(line);
    text += std::string(line) + "\r";
  }
  TestPackedMessage m = Echo("FIDO_CHAT", text);
  m.to = std::string(35, 't');
  m.from = std::string(35, 'f');
  m.subject = std::string(71, 'S');
  bbs.Packet("p.pkt", {m, Echo("FIDO_CHAT", "next\r")});
  ASSERT_EQ(bbs.Run().exitCode, 0);
  auto headers = bbs.tree.Headers(bbs.chat);
  ASSERT_GT(headers.size(), 30u);
  // Names of 35 characters are kept whole and put in upper case. The subject keeps its first 40 of
  // 71 characters.
  EXPECT_EQ(headers[0].to, std::string(35, 'T'));
  EXPECT_EQ(headers[0].from, std::string(35, 'F'));
  EXPECT_EQ(headers[0].subject, std::string(40, 'S'));
  std::vector<std::string> stored;
  // Puts the text together again from the parts. The last header is the "next" message and is left
  // out. Of 40 headers, parts 0 to 37 end with the continuation notice, and part 38, the last one,
  // does not.
  for (std::size_t i = 0; i + 1 < headers.size(); ++i) {
    std::vector<std::string> part = bbs.tree.MessageText(bbs.chat, headers[i]);
    std::size_t from = i == 0 ? 1 : 0;  // the origin-address line
    std::size_t to = part.size();
    if (i + 2 < headers.size()) to -= 1;  // the continuation notice
    stored.insert(stored.end(), part.begin() + static_cast<std::ptrdiff_t>(from),
                  part.begin() + static_cast<std::ptrdiff_t>(to));
  }
  // An empty line at the very end is allowed for, as it holds none of the text.
  if (!stored.empty() && stored.back().empty()) stored.pop_back();
  EXPECT_EQ(stored.size(), want.size());
  // Stops at the first difference, since one lost line would shift all those after it and report
  // each as wrong.
  for (std::size_t i = 0; i < std::min(stored.size(), want.size()); ++i)
    if (stored[i] != want[i]) {
      ADD_FAILURE() << i << ": '" << stored[i] << "' vs '" << want[i] << "'";
      break;
    }
  EXPECT_EQ(bbs.tree.MessageText(bbs.chat, headers.back()).at(1), "next");
}

TEST(UnpackRun, ThreadingComesBeforeTheClosingLine) {
  Bbs bbs({"MESSAGE_THREADS"});
  bbs.Packet("p.pkt", {Echo("FIDO_CHAT", "x\r")});
  RunResult r = bbs.Run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> lines = UnpackLines(r);
  // Gives the position of a line in the log. A line that is not there gets the position past the
  // end, so a missing threading line fails the check that it comes before the closing one.
  auto at = [&](const std::string& s) { return std::find(lines.begin(), lines.end(), s) - lines.begin(); };
  EXPECT_LT(at("  *** End of Messages ***"), at("Building Message Threads")) << r.out;
  EXPECT_LT(at("Building Message Threads"), at("Unpacking Finished.")) << r.out;
}

TEST(UnpackRun, LogFileGetsTheSameLines) {
  // NOSCREEN keeps the message lines off the screen, and LOGFILE sends them to the log file, which
  // must then hold the run in the same wording and order.
  Bbs bbs({"LOGFILE", "NOSCREEN"});
  bbs.Packet("p.pkt", {Echo("FIDO_CHAT", "x\r")});
  RunResult r = bbs.Run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> log = Lines(ReadFile(bbs.tree.Path("tarnwick.log")));
  EXPECT_TRUE(ContainsRun(log, {"  --Orig: 250/14; Dest: 250/1; Product: 0",
                                "  --Fr: JOHN DOE; To: ALL; Su: Hello; Not Private",
                                "  Area line is FIDO_CHAT", "    Area filename: " + bbs.chat.stem,
                                "  *** End of Messages ***", "Unpacking Finished.", ""}));
  EXPECT_EQ(r.out.find("--Fr"), std::string::npos);
}

// A write lock held by this test process, as the BBS would hold one.
struct HeldLock {
  int fd = -1;
  bool ok = false;
  HeldLock(const std::string& path, off_t offset, off_t length) {
    // The descriptor is closed when another program is started, so the program under test does not
    // inherit it and the destructor's close is what ends the lock.
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // The structure starts zeroed because a lock of this kind, which belongs to the open file and
    // not to the process, requires l_pid to be 0. A length of 0 locks up to the end of the file,
    // however far it grows.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    ok = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
  }
  ~HeldLock() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(UnpackRun, WithLTheNewLinesHeaderAndPointerAreLocked) {
  // Board CHAT holds 2 messages of 2 lines: the new message's lines start at
  // line 4, its header is record 2, the packer's pointer entry is entry 1.
  struct Case {
    const char* what;
    const char* extension;
    off_t offset, length;
    std::size_t linesAfter, headersAfter;
  };
  // The packer's pointer is read before anything is stored on the board (to
  // tell the local messages that the run passes over), so its lock is
  // asked for first.
  const Case cases[] = {{"line file from the first new line", ".lin", 4 * 81 + 200, 1, 4, 2},
                        {"the new header", ".mes", 2 * 153, 153, 7, 2},
                        {"the packer's pointer entry", ".ptr", 2, 2, 4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs;
    for (int i = 0; i < 2; ++i) bbs.tree.AddMessage(bbs.chat, TestHeader{}, {"ORIGIN:250/14 ", "Earlier"});
    // The pointer starts at 2, level with the messages there, so a pointer that moved in spite of
    // the refused lock would show.
    bbs.tree.SetPointer(bbs.chat, kPacker, 2);
    bbs.Packet("p.pkt", {Echo("FIDO_CHAT", "One\rTwo\r")});
    HeldLock lock(bbs.chat.stem + c.extension, c.offset, c.length);
    ASSERT_TRUE(lock.ok);
    RunResult r = bbs.Run({"U", "L"});
    // A refused lock ends the whole program with 1 instead of skipping the message.
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("\r\nLocking Error..Alert sysop!\r\nTarnwick Done.\r\n"), std::string::npos)
        << r.out;
    // The counts tell how far the run got. The lines are written before the header's lock is asked
    // for, so that case leaves 4 + 3 = 7 lines but still 2 headers. The other two cases stop
    // before anything is written.
    EXPECT_EQ(bbs.tree.LineTexts(bbs.chat).size(), c.linesAfter);
    EXPECT_EQ(bbs.tree.Headers(bbs.chat).size(), c.headersAfter);
    EXPECT_EQ(bbs.tree.Pointer(bbs.chat, kPacker), 2);
    // Without L no lock is asked for, and the message is stored.
    Bbs plain;
    plain.Packet("p.pkt", {Echo("FIDO_CHAT", "One\rTwo\r")});
    // The whole file is locked here. These locks are advisory, so they stop only a program that
    // asks for them.
    HeldLock other(plain.chat.stem + c.extension, 0, 0);
    ASSERT_TRUE(other.ok);
    EXPECT_EQ(plain.Run({"U"}).exitCode, 0);
    EXPECT_EQ(plain.tree.Headers(plain.chat).size(), 1u);
  }
}

// The run in-process, where the free memory is what the test says: a read
// buffer of 200 bytes makes every message cross a fill.
TEST(UnpackRunInProcess, SmallReadBufferStoresTheSameAsALargeOne) {
  // Thirty messages of one to seven lines alternate between two areas, 15 to each, so the edges of
  // the small buffer fall at different places in headers, fields and texts.
  std::vector<TestPackedMessage> messages;
  for (int i = 0; i < 30; ++i) {
    std::string text;
    for (int l = 0; l <= i % 7; ++l) text += "Message " + std::to_string(i) + " line " + std::to_string(l) + "\r";
    messages.push_back(Echo(i % 2 ? "TECH" : "FIDO_CHAT", text));
    messages.back().subject = "Subject " + std::to_string(i);
  }
  // Runs the program on a tree of its own with the given free memory. The tree is handed back so
  // that its files are still there to compare after the run.
  auto runWith = [&](uint64_t freeMemory, std::string& screen) {
    auto bbs = std::make_unique<Bbs>();
    WriteFile(bbs->In("big.pkt"), PacketBytes(250, 14, 250, 1, messages));
    FakeServices services;
    services.freeMemory = freeMemory;
    platform::HostFileSystem ctxFiles;
    RunContext ctx(services, ctxFiles);
    // The setup file is found in the current directory, as by the binary.
    const std::string before = std::filesystem::current_path().string();
    // The current directory belongs to the whole test process, so it is put back after the run;
    // otherwise later tests would start in this tree.
    std::filesystem::current_path(bbs->tree.root());
    // This check does not leave the function when it fails, so the directory is put back in that
    // case too.
    EXPECT_EQ(program::RunProgram(ctx, {"U"}), 0) << services.screen;
    std::filesystem::current_path(before);
    screen = services.screen;
    return bbs;
  };
  std::string smallScreen, largeScreen;
  // Free memory of 300 bytes gives the 200-byte buffer, and a million bytes gives 65,500, the size
  // the other tests log as well.
  auto small = runWith(300, smallScreen);
  auto large = runWith(1000000, largeScreen);
  EXPECT_NE(smallScreen.find("  Buffer size = 200 bytes.\r\n"), std::string::npos) << smallScreen;
  EXPECT_NE(largeScreen.find("  Buffer size = 65500 bytes.\r\n"), std::string::npos);
  // Guards the point of the test: a packet of more than 2,000 bytes needs more than ten fills of
  // the small buffer.
  ASSERT_GT(ReadFile(small->In("big.pkt")).size(), 2000u);
  // Each pointer to member picks the same board in both trees. Their file names differ, but the
  // contents must not: the headers are compared byte for byte.
  for (auto pick : {&Bbs::chat, &Bbs::tech}) {
    const TestBoard& s = (*small).*pick;
    const TestBoard& l = (*large).*pick;
    EXPECT_EQ(small->tree.Headers(s).size(), 15u);
    EXPECT_EQ(small->tree.LineTexts(s), large->tree.LineTexts(l));
    EXPECT_EQ(ReadFile(s.stem + ".mes"), ReadFile(l.stem + ".mes"));
  }
}

// A packet made by a real FidoNet program.
TEST(UnpackRun, PacketFromCrashwrite) {
  // Where the program is not installed the test is skipped and does not fail.
  if (::access("/usr/bin/crashwrite", X_OK) != 0) GTEST_SKIP() << "install crashmail";
  Bbs bbs;
  WriteFile(bbs.tree.Path("msg.txt"), "Hello from crashwrite\nSecond line of text\n");
  RunResult w = RunProgram(bbs.tree.root(), "/usr/bin/crashwrite",
                           {"DIR", bbs.tree.Path("in"), "FROMNAME", "Jane Roe", "FROMADDR", "2:250/14",
                            "TONAME", "All", "TOADDR", "2:250/1", "SUBJECT", "Greetings", "AREA",
                            "FIDO_CHAT", "ORIGIN", "Test System", "TEXT", bbs.tree.Path("msg.txt")});
  ASSERT_EQ(w.exitCode, 0) << w.out;
  std::string name;
  // The other program chooses the packet's name itself. The directory was empty before, so the
  // file found is that packet.
  for (const auto& e : std::filesystem::directory_iterator(bbs.tree.Path("in"))) name = e.path().filename();
  ASSERT_FALSE(name.empty());
  const std::string packet = ReadFile(bbs.In(name));
  // The date as the packet's message carries it.
  const std::string dateTime = packet.substr(58 + 14, 19);
  RunResult r = bbs.Run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(ContainsRun(UnpackLines(r),
                          {"  Proceeding to " + bbs.In(name), "  --Orig: 250/14; Dest: 250/1; Product: 254",
                           "  --Fr: JANE ROE; To: ALL; Su: Greetings; Not Private",
                           "  Area line is FIDO_CHAT", "    Area filename: " + bbs.chat.stem,
                           "  *** End of Messages ***"}))
      << r.out;
  auto headers = bbs.tree.Headers(bbs.chat);
  ASSERT_EQ(headers.size(), 1u);
  const TestHeader& h = headers[0];
  EXPECT_EQ(h.from, "JANE ROE");
  EXPECT_EQ(h.subject, "Greetings");
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A month that is not found stays 0 and fails the check after the loop, before a wrong date is
  // compared.
  int month = 0;
  for (int m = 0; m < 12; ++m)
    if (dateTime.substr(3, 3) == kMonths[m]) month = m + 1;
  ASSERT_NE(month, 0) << dateTime;
  // Puts the expected date together from fixed places: "07 Mar 95  14:05:09" has the day at 0, the
  // month at 3, the year at 7 and the time at 11, which gives "03/07/95".
  EXPECT_EQ(h.date, (month < 10 ? "0" : "") + std::to_string(month) + "/" + dateTime.substr(0, 2) + "/" +
                        dateTime.substr(7, 2));
  EXPECT_EQ(h.time, dateTime.substr(11, 8));
  std::vector<std::string> text = bbs.tree.MessageText(bbs.chat, h);
  ASSERT_EQ(text.size(), 5u) << ::testing::PrintToString(text);
  // The zone of the sender's address 2:250/14 is not in this line for echomail, although the
  // message's own Origin line below keeps it.
  EXPECT_EQ(text[0], "ORIGIN:250/14 ");
  EXPECT_EQ(text[1], "Hello from crashwrite");
  EXPECT_EQ(text[2], "Second line of text");
  // Only the start of the tear line is compared, since the rest names the program that wrote the
  // packet.
  EXPECT_EQ(text[3].substr(0, 4), "--- ");
  EXPECT_EQ(text[4], " * Origin: Test System (2:250/14.0)");
  EXPECT_EQ(bbs.tree.Pointer(bbs.chat, kPacker), 1);
  EXPECT_EQ(ReadFile(bbs.In(name)), packet);
}

}  // namespace
}  // namespace tarnwick::testing
namespace tarnwick::testing {
namespace {

// A message that names its character set is stored in code page 437, its
// names upper-cased by code page 437's rules; 0x8D is a letter once a set
// is named and a soft CR where none is.
TEST(UnpackRun, TheCharacterSetTheMessageNamesIsPutIntoCodePage437) {
  // Each case gives the bytes as sent and as stored. In the first, C3 A4 is a small a with dots,
  // 84 in code page 437; as part of a name it is put in upper case and becomes 8E. Subjects and
  // texts are converted but keep their case.
  struct Case {
    const char* chrs;     // the CHRS line's words, or empty
    std::string from, subject, text;
    std::string storedFrom, storedSubject, storedLine;
  } cases[] = {
      {"UTF-8 4", "J\xC3\xA4ger", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xB6\xC3\x9F" "e",
       "J\x8EGER", "Gr\x81\xE1" "e", "Gr\x94\xE1" "e"},
      {"LATIN-1 2", "J\xE4ger", "M\xFCnchen", "Caf\xE9", "J\x8EGER", "M\x81nchen", "Caf\x82"},
      {"CP850 2", "J\x84ger", "K\x94ln", "Stra\xE1" "e", "J\x8EGER", "K\x94ln", "Stra\xE1" "e"},
      {"CP866 2", "Ivan", "Hi", "A\x8D" "B", "IVAN", "Hi", "ANB"},  // the nearest letter
      {"IBMPC 2", "J\x84ger", "Hi", "A\x8D" "B", "J\x8EGER", "Hi", "A\x8D" "B"},
      {"", "J\x84ger", "Hi", "A\x8D" "B", "J\x8EGER", "Hi", "AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chrs);
    Bbs bbs;
    // With no set named the CHRS line is left out altogether, not sent empty. The string is split
    // after the byte 1 because C is a hex digit and would be read as part of the escape.
    TestPackedMessage m = Echo("FIDO_CHAT", (*c.chrs ? "\x01" "CHRS: " + std::string(c.chrs) + "\r" : "") +
                                                c.text + "\r");
    m.from = c.from;
    m.subject = c.subject;
    bbs.Packet("p.pkt", {m});
    RunResult r = bbs.Run();
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::vector<TestHeader> headers = bbs.tree.Headers(bbs.chat);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].from, c.storedFrom);
    EXPECT_EQ(headers[0].subject, c.storedSubject);
    // Compares raw bytes, so a byte that was dropped, kept or replaced by a similar letter shows
    // in this one check.
    EXPECT_EQ(bbs.tree.MessageText(bbs.chat, headers[0]).at(1), c.storedLine);
  }
}

}  // namespace
}  // namespace tarnwick::testing
namespace tarnwick::testing {
namespace {

// Netmail keeps its sender's full address, by its INTL and FMPT lines, in
// the origin-address line that an answer is routed by.
TEST(UnpackRun, NetmailKeepsTheFullAddressOfItsSender) {
  Bbs bbs;
  // The INTL line gives the addressee's address first and the sender's second, and FMPT gives the
  // sender's point: 2:250/14 with point 5 becomes 2:250/14.5. Neither line is stored with the
  // text.
  TestPackedMessage m = Netmail("John Smith", "\x01INTL 2:250/1 2:250/14\r\x01" "FMPT 5\rHi\r");
  bbs.Packet("p.pkt", {m});
  ASSERT_EQ(bbs.Run().exitCode, 0);
  std::vector<TestHeader> mail = bbs.tree.Headers(bbs.mail);
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(bbs.tree.MessageText(bbs.mail, mail[0]),
            (std::vector<std::string>{"ORIGIN:2:250/14.5 ", "Hi"}));
}

}  // namespace
}  // namespace tarnwick::testing
namespace tarnwick::testing {
namespace {

// The dupe base: echomail known by its area and MSGID (or, without one, by
// its area, names, subject, date and text) is stored once, whichever packet
// brings it again; the run counts the dupes per area and ends with 0.
TEST(UnpackRun, EchomailThatTheBoardHoldsAlreadyIsNotStoredAgain) {
  Bbs bbs;
  const TestPackedMessage a = Echo("FIDO_CHAT", "\x01MSGID: 2:250/14 0000abcd\rWith an id\r");
  // The same id in another area must not count as a dupe, since a message sent to two areas
  // belongs on both boards.
  TestPackedMessage sameIdOtherArea = a;
  sameIdOtherArea.text = "AREA:TECH\r\x01MSGID: 2:250/14 0000abcd\rWith an id\r";
  const TestPackedMessage b = Echo("FIDO_CHAT", "No id\r");
  // Without an id the text decides: this message differs from the one before it in nothing else
  // and must still be stored.
  const TestPackedMessage otherText = Echo("FIDO_CHAT", "No id, other text\r");
  bbs.Packet("1.pkt", {a, b, sameIdOtherArea, otherText});
  RunResult r = bbs.Run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The same batch again under another name (a mailer that renamed it on a
  // clash), and the same messages among new ones.
  bbs.Packet("2.pkt", {a, b, sameIdOtherArea, otherText});
  // The id differs from the first one in its last digit only, so a comparison of a part of the id
  // would take this message for a dupe.
  const TestPackedMessage c = Echo("FIDO_CHAT", "\x01MSGID: 2:250/14 0000abce\rNew\r");
  bbs.Packet("3.pkt", {b, c, a});
  r = bbs.Run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The dupes of both packets are added up: three for this area in 2.pkt and two in 3.pkt. The
  // first packet is still in the directory but is not read again, or its messages would be counted
  // too.
  EXPECT_NE(r.out.find("  5 dupe(s) in area FIDO_CHAT not stored again"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  1 dupe(s) in area TECH not stored again"), std::string::npos) << r.out;
  EXPECT_EQ(bbs.tree.Headers(bbs.chat).size(), 4u);  // a, b, otherText, c
  EXPECT_EQ(bbs.tree.Headers(bbs.tech).size(), 1u);  // the same MSGID in another area
}

}  // namespace
}  // namespace tarnwick::testing
