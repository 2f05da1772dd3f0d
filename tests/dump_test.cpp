// tarnwick-dump, run as the sysop runs it, on packets, boards and the user
// file of a test BBS.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dump/dump.h"
#include "platform/console.h"
#include "platform/text.h"
#include "support/bbs_tree.h"
#include "support/fixtures.h"
#include "support/zip_bundle.h"

namespace tarnwick::testing {
namespace {

// The result of one run, filled by RunDump through aggregate initialisation, so the order of the
// fields must match the braces of its return statement. The two streams are kept apart because the
// tests check that errors never mix with the dump itself.
struct DumpRun {
  int exitCode = -1;
  std::vector<std::string> out;  // standard output, one element per line
  std::string err;               // standard error
};

// Runs tarnwick-dump in `dir`, standard error caught in a file there.
DumpRun RunDump(const std::string& dir, const std::vector<std::string>& args) {
  // With `sh -c`, the first word after the script becomes $0 and the rest become "$@", so the
  // binary's path is $0 and file names with odd bytes pass through unsplit. exec puts the program
  // in the shell's place, which makes its exit code the one that comes back. The redirection is
  // relative and counts on the shell running in `dir`.
  std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>dump-stderr.txt",
                                    TARNWICK_DUMP_BINARY};
  shell.insert(shell.end(), args.begin(), args.end());
  RunResult r = RunProgram(dir, "/bin/sh", shell);
  // Each run's redirection truncates the error file, so it has to be read here, before another
  // RunDump in the same directory.
  return {r.exitCode, LfLines(r.out), ReadFile(dir + "/dump-stderr.txt")};
}

// Puts a newline after every line, the last included. It serves as the failure message of most
// checks and as one searchable string in the password test.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

TEST(Dump, PacketShowsItsHeaderAndEveryMessage) {
  BbsTree tree;
  TestPackedMessage echo;
  // One text with every kind of line end: a bare CR, a CR LF pair that counts as one end, byte 8D
  // with LF as a soft break, and last words with no CR at all, which must still be shown. The 01
  // bytes must come out as ^A.
  echo.text = std::string("AREA:FIDO_CHAT\r\x01MSGID: 250/14 1a2b\rFirst line\r\n") +
              "wrapped \x8d\nsoftly\r\x01PATH: 250/14\rlast words";
  TestPackedMessage net;
  net.to = "Jane Smith";
  net.subject = "Private note";
  // 5 is 1 + 4, the private and received bits, hence "5 (private received)" below. The first
  // message keeps 0 and so covers "(none)".
  net.attribute = 5;
  net.text = "Hi Jane,\r";
  // Net and node of the sender come first, then those of the receiver: 250/14 to 250/1.
  std::string packet = PacketBytes(250, 14, 250, 1, {echo, net});
  // Packets are known by their extension, in any letter case.
  for (const std::string name : {"in/0a1b0001.pkt", "out/00FA000E.OUT"}) {
    SCOPED_TRACE(name);
    WriteFile(tree.Path(name), packet);
    DumpRun r = RunDump(tree.root(), {name});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ContainsRun(
        r.out, {"packet: " + name, "  orig: 250/14", "  dest: 250/1", "  password: none",
                "  date: 1995-03-07 00:00:00", "  product code: 0", "  packet type: 2"}))
        << Joined(r.out);
    EXPECT_TRUE(ContainsRun(
        r.out, {"message 1:", "  orig: 250/14", "  dest: 250/1", "  attribute: 0 (none)",
                "  date: 07 Mar 95  14:05:09", "  to: All", "  from: John Doe", "  subject: Hello",
                "  text: AREA:FIDO_CHAT", "  text: ^AMSGID: 250/14 1a2b", "  text: First line",
                "  text: wrapped [soft break]", "  text: softly", "  text: ^APATH: 250/14",
                "  text: last words", "message 2:"}))
        << Joined(r.out);
    // The second message is the last, so its text is followed directly by the closing count of the
    // packet.
    EXPECT_TRUE(
        ContainsRun(r.out, {"  attribute: 5 (private received)", "  date: 07 Mar 95  14:05:09",
                            "  to: Jane Smith", "  from: John Doe", "  subject: Private note",
                            "  text: Hi Jane,", "end of packet: 2 messages"}))
        << Joined(r.out);
  }
}

// The packets are written twice, as plain files and as entries of a ZIP, so that the dump of a
// plain file can serve as the expected text for its entry.
TEST(Dump, BundleListsItsEntriesAndShowsEveryPacketAsAPacketFileIsShown) {
  BbsTree tree;
  TestPackedMessage echo;
  echo.text = "AREA:FIDO_CHAT\r\x01MSGID: 250/14 1a2b\rFirst line\r";
  TestPackedMessage net;
  net.to = "Jane Smith";
  net.text = "Hi Jane,\r";
  const std::string packet = PacketBytes(250, 14, 250, 1, {echo, net});
  // A packet without messages is the 58-byte header and the 2-byte end mark, which gives the 60
  // bytes listed for mail/00FA000E.PKT.
  const std::string empty = PacketBytes(250, 14, 250, 1, {});
  WriteFile(tree.Path("in/0a1b0001.pkt"), packet);
  WriteFile(tree.Path("in/00fa000e.pkt"), empty);
  // The bundle holds one entry of each kind: a packet, a directory, a packet below a directory,
  // and a file that is no packet and has an escape byte in its name. That byte is listed as \x1B.
  // The extension is in mixed case on purpose.
  WriteFile(tree.Path("in/0A1B0001.Mo0"), ZipBytes({{"0A1B0001.PKT", packet},
                                                   {"mail/", "", true},
                                                   {"mail/00FA000E.PKT", empty},
                                                   {"read\x1bme.txt", "text"}}));
  DumpRun r = RunDump(tree.root(), {"in/0A1B0001.Mo0"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ContainsRun(r.out, {"bundle: in/0A1B0001.Mo0", "  archive: ZIP",
                                  "  packet: 0A1B0001.PKT (" + std::to_string(packet.size()) + " bytes)",
                                  "  not a packet: mail/ (not a file)",
                                  "  packet: mail/00FA000E.PKT (60 bytes)",
                                  "  not a packet: read\\x1Bme.txt (4 bytes)", "",
                                  "packet: in/0A1B0001.Mo0(0A1B0001.PKT)"}))
      << Joined(r.out);
  // Each packet as tarnwick-dump shows the packet file itself.
  for (const auto& [file, entry] : {std::pair<std::string, std::string>{"in/0a1b0001.pkt", "0A1B0001.PKT"},
                                    {"in/00fa000e.pkt", "mail/00FA000E.PKT"}}) {
    SCOPED_TRACE(file);
    DumpRun bare = RunDump(tree.root(), {file});
    // A fatal check, since the next lines overwrite element 0 of the output and would be out of
    // range if the run had printed nothing.
    ASSERT_EQ(bare.exitCode, 0);
    std::vector<std::string> expected = bare.out;
    // Only the title line may differ: a packet in a bundle is named as bundle(entry). Everything
    // after it must equal the dump of the plain file.
    expected[0] = "packet: in/0A1B0001.Mo0(" + entry + ")";
    EXPECT_TRUE(ContainsRun(r.out, expected)) << Joined(r.out);
  }
}

TEST(Dump, BundlesThatCannotBeReadWholeAreErrors) {
  BbsTree tree;
  TestPackedMessage m;
  m.text = "Some text that goes on for a while\r";
  const std::string packet = PacketBytes(250, 14, 250, 1, {m});
  const std::string zip = ZipBytes({{"0A1B0001.PKT", packet}, {"0A1B0002.PKT", packet}});
  std::string badCrc = ZipBytes({{"0A1B0001.PKT", packet}}, {true});
  // Changes one letter after the archive was built, so the data no longer fits its stored CRC. The
  // name must stand uncompressed in the archive for find to hit it; otherwise the index would be
  // npos.
  badCrc[badCrc.find("John Doe")] = 'j';
  // The failures come from different depths. An error inside an entry is named bundle(entry), one
  // of the archive as a whole by the bundle alone. In short.we2 the ZIP is sound and the packet in
  // it is 8 bytes short: the end mark (2), the text's closing zero (1) and 5 bytes of text are
  // gone.
  struct Case {
    std::string path;
    std::string bytes;
    std::string error;  // the start of standard error
    bool missing = false;
  } cases[] = {
      {"in/cut.mo0", zip.substr(0, 120),
       "tarnwick-dump: in/cut.mo0(0A1B0001.PKT): damaged: "},
      {"in/crc.TU1", badCrc, "tarnwick-dump: in/crc.TU1(0A1B0001.PKT): damaged: ZIP bad CRC"},
      {"in/short.we2", ZipBytes({{"0A1B0001.PKT", packet.substr(0, packet.size() - 8)}}),
       "tarnwick-dump: in/short.we2(0A1B0001.PKT): truncated: the file ends inside the text of "
       "message 1\n"},
      {"in/arj.th3", std::string("\x60\xea\x29\x00", 4) + std::string(40, 'x'),
       "tarnwick-dump: in/arj.th3: cannot unpack: ARJ archives are not unpacked here\n"},
      {"in/bare.fr4", packet, "tarnwick-dump: in/bare.fr4: cannot unpack: not an archive\n"},
      {"in/junk.sa5", std::string("PK\x03\x04", 4) + std::string(40, 'x'),
       "tarnwick-dump: in/junk.sa5: damaged: "},
      {"in/none.su6", "", "tarnwick-dump: in/none.su6: cannot open: file not found (error 2)\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (!c.missing) WriteFile(tree.Path(c.path), c.bytes);
    DumpRun r = RunDump(tree.root(), {c.path});
    EXPECT_EQ(r.exitCode, 1);
    // rfind with position 0 can match only at the start, so this is a prefix test. It leaves the
    // rest of the line open where the reason is cut off after "damaged: ".
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    // The prefix test would not notice further complaints, so the newlines are counted: one bad
    // bundle gives exactly one line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(Dump, BoardShowsEveryHeaderItsLinesAndThePointers) {
  BbsTree tree;
  TestBoard& chat = tree.AddBoard(1, "chat");
  TestHeader first;
  first.from = "JOHN DOE";
  first.to = "ALL";
  first.subject = "Hello";
  first.board = 1;
  first.received = 1;
  first.readCount = 3;
  // The last list has one flag per line. The 0 of the middle line makes it end in "[soft break]";
  // the lines with 1 end their paragraph.
  tree.AddMessage(chat, first, {"ORIGIN:250/14 ", "a paragraph that goes ", "on here"}, {1, 0, 1});
  TestHeader second;
  second.from = "JANE SMITH";
  second.to = "JOHN DOE";
  second.subject = "Re: Hello";
  second.isPrivate = 1;
  second.replyTo = 1;
  tree.AddMessage(chat, second, {std::string("\r\n(continued)")});
  // Pointers are set for users 0 and 2 only. The file then has three records, and user 1 in the
  // gap must show 0.
  tree.SetPointer(chat, 0, 2);
  tree.SetPointer(chat, 2, 1);
  // The stem, or any of the three files in any letter case, names the board.
  for (const std::string& arg :
       {chat.stem, chat.stem + ".mes", chat.stem + ".LIN", chat.stem + ".ptr"}) {
    SCOPED_TRACE(arg);
    DumpRun r = RunDump(tree.root(), {arg});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ContainsRun(r.out, {"board: " + chat.stem,
                                    "  messages: 2",
                                    "  line records: 4",
                                    "  pointer records: 3",
                                    "message 1:",
                                    "  from: JOHN DOE",
                                    "  to: ALL",
                                    "  subject: Hello",
                                    "  date: 03/07/95",
                                    "  time: 14:05:09",
                                    "  private: no",
                                    "  received: yes",
                                    "  deleted: no",
                                    "  board: 1",
                                    "  first line: 0",
                                    "  last line: 2",
                                    "  reply to: 0",
                                    "  next reply: 0",
                                    "  read count: 3",
                                    "  reserved: 0 0",
                                    "  line 0: ORIGIN:250/14 ",
                                    "  line 1: a paragraph that goes [soft break]",
                                    "  line 2: on here",
                                    "message 2:"}))
        << Joined(r.out);
    // Message 1 is not private and replies to 0, so these two lines can only come from the header
    // of message 2.
    EXPECT_TRUE(ContainsRun(r.out, {"  private: yes"})) << Joined(r.out);
    EXPECT_TRUE(ContainsRun(r.out, {"  reply to: 1"})) << Joined(r.out);
    // A line's CR and LF bytes do not break the output line.
    EXPECT_TRUE(ContainsRun(r.out, {"  line 3: ^M^J(continued)", "pointers:", "  user 0: 2",
                                    "  user 1: 0", "  user 2: 1"}))
        << Joined(r.out);
  }
}

TEST(Dump, UsersAreListedWithoutTheirPasswords) {
  BbsTree tree;
  tree.WriteUsers({{"SYSOP", "Swordfish7", 412}, {"JANE SMITH", "Tr0ub4dor", 37}});
  DumpRun r = RunDump(tree.root(), {"bbs/USERS.BBS"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ContainsRun(
      r.out, {"users: bbs/USERS.BBS", "  records: 2", "user 0:", "  name: SYSOP", "  description: ",
              "  last on: ", "  usage count: 412", "user 1:", "  name: JANE SMITH"}))
      << Joined(r.out);
  EXPECT_TRUE(ContainsRun(r.out, {"  usage count: 37"}));
  std::string all = Joined(r.out);
  // Searches the whole output, not just one field, so a password printed under any label fails the
  // test. Standard error was already found empty.
  for (const char* password : {"Swordfish7", "Tr0ub4dor"})
    EXPECT_EQ(all.find(password), std::string::npos) << password;
}

TEST(Dump, FilesThatAreNotWhatTheyClaimAreErrors) {
  BbsTree tree;
  TestPackedMessage m;
  m.text = "Some text\r";
  // Offsets for the cuts below: header 0 to 57, fixed part of the message 58 to 91, "All" from 92,
  // "John Doe" from 96, "Hello" from 105, text from 111, end mark at 122 and 123, each string with
  // its closing zero. The whole packet is 124 bytes.
  std::string packet = PacketBytes(250, 14, 250, 1, {m});
  // A board whose header file holds one header (of a message without
  // lines) and 10 bytes more.
  TestHeader noLines;
  // The message names no lines, so the size of the header file is left as the fault to report: 153
  // + 10 = 163 bytes.
  noLines.firstLine = 1;
  WriteFile(tree.AddBoard(1, "odd").stem + ".mes",
            HeaderRecordBytes(noLines) + std::string(10, 'x'));
  // A board whose header names three lines of a line file of one.
  TestBoard& gap = tree.AddBoard(2, "gap");
  tree.AddMessage(gap, TestHeader{}, {"one", "two", "three"});
  WriteFile(gap.stem + ".lin", LineRecordBytes("one"));
  // A board without its pointer file.
  std::filesystem::remove(tree.AddBoard(3, "noptr").stem + ".ptr");
  // Each cut ends inside the part its reason names. cutto stops at 94, within "All"; cutfrom at
  // 99, within "John Doe"; cutsubject at 107, within "Hello"; cut at 116, within the text. halfend
  // keeps 1 byte of the end mark, noend none, so noend can still count a whole message.
  struct Case {
    std::string path;
    std::string bytes;
    bool missing;  // the test writes no file of that name
    std::string reason;
    std::string about = "";  // the file the error names, when not the argument
  } cases[] = {
      {"in/short.pkt", std::string(40, '\0'), false,
       "not a packet: 40 bytes, shorter than the 58-byte packet header"},
      {"in/cut.pkt", packet.substr(0, packet.size() - 8), false,
       "truncated: the file ends inside the text of message 1"},
      {"in/cuthead.pkt", packet.substr(0, 58 + 20), false,
       "truncated: the file ends inside the header of message 1"},
      // The names begin after the 34 fixed bytes: "All", "John Doe", "Hello".
      {"in/cutto.pkt", packet.substr(0, 58 + 34 + 2), false,
       "truncated: the file ends inside the to field of message 1"},
      {"in/cutfrom.pkt", packet.substr(0, 58 + 34 + 4 + 3), false,
       "truncated: the file ends inside the from field of message 1"},
      {"in/cutsubject.pkt", packet.substr(0, 58 + 34 + 4 + 9 + 2), false,
       "truncated: the file ends inside the subject field of message 1"},
      {"in/halfend.pkt", packet.substr(0, packet.size() - 1), false,
       "truncated: the file ends inside the end-of-packet mark"},
      {"in/noend.pkt", packet.substr(0, packet.size() - 2), false,
       "truncated: the file ends without the end-of-packet mark after 1 message"},
      {"in/junk.pkt", packet.substr(0, 58) + "\x07", false,
       "damaged: byte 7 at offset 58 starts neither a message nor the end-of-packet mark"},
      {"bbs/msg/odd.mes", "", true, "damaged: 163 bytes, not a whole number of 153-byte records"},
      {"bbs/msg/gap", "", true, "damaged: message 1 names lines 0 to 2, the line file has 1 line",
       "bbs/msg/gap.lin"},
      {"bbs/msg/noptr.mes", "", true, "cannot open: file not found (error 2)", "bbs/msg/noptr.ptr"},
      {"bbs/users.bbs", std::string(200, '\0'), false,
       "damaged: 200 bytes, not a whole number of 184-byte user records"},
      {"in/none.pkt", "", true, "cannot open: file not found (error 2)"},
      {"nothing", "", true,
       "cannot open: file not found (error 2); no board nothing.mes or nothing.lin either"},
      {"Tarnwick.cfg", "QUORB_DIR bbs\r\n", false,
       "not a packet (.pkt, .out), a bundle (.mo0 to .su9), a board (.mes, .lin, .ptr or their "
       "stem) or users.bbs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // `missing` also marks the boards made above. Writing their empty `bytes` would destroy the
    // damage set up there.
    if (!c.missing) WriteFile(tree.Path(c.path), c.bytes);
    DumpRun r = RunDump(tree.root(), {c.path});
    EXPECT_EQ(r.exitCode, 1);
    // Standard error is compared whole, so a second line or another file name fails. For a board
    // the file at fault can differ from the argument: bbs/msg/gap is reported as bbs/msg/gap.lin.
    EXPECT_EQ(r.err,
              "tarnwick-dump: " + (c.about.empty() ? c.path : c.about) + ": " + c.reason + "\n");
  }
}

TEST(Dump, BytesAfterTheEndOfPacketAreCountedNotRead) {
  BbsTree tree;
  TestPackedMessage m;
  m.text = "Hi\r";
  // The tail is 1 + 4 = 5 bytes. It begins with a 2, as a message does, so a reader that went on
  // past the end mark would take it for one.
  WriteFile(tree.Path("in/tail.pkt"), PacketBytes(250, 14, 250, 1, {m}) + "\x02junk");
  DumpRun r = RunDump(tree.root(), {"in/tail.pkt"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ContainsRun(r.out, {"  text: Hi", "end of packet: 1 message",
                                  "  bytes after the end (never read): 5"}))
      << Joined(r.out);
}

// The missing file stands first, so the good one is shown only if the program goes on. The exit
// code stays 1 although the last file was read without error.
TEST(Dump, ABadFileDoesNotStopTheOthers) {
  BbsTree tree;
  WriteFile(tree.Path("in/good.pkt"), PacketBytes(250, 14, 250, 1, {}));
  DumpRun r = RunDump(tree.root(), {"in/missing.pkt", "in/good.pkt"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("in/missing.pkt: cannot open"), std::string::npos) << r.err;
  EXPECT_TRUE(ContainsRun(r.out, {"packet: in/good.pkt"})) << Joined(r.out);
  EXPECT_TRUE(ContainsRun(r.out, {"end of packet: 0 messages"})) << Joined(r.out);
}

TEST(Dump, WithoutArgumentsShowsTheUsage) {
  TempDir dir;
  DumpRun r = RunDump(dir.path(), {});
  // 2 sets a wrong call apart from 1, a file that could not be shown. The usage then goes to
  // standard error and standard output stays empty.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.err.rfind("Usage: tarnwick-dump [--raw] FILE...\n", 0), 0u) << r.err;
}

TEST(Dump, NoControlCharacterPassesThrough) {
  // Into a pipe the bytes go as they are, but none that a terminal at the
  // end of the pipe (tarnwick-dump ... | grep) would act on: bytes below 32
  // and DEL in caret form, and a byte 128..159 after byte 194, which
  // together are a control character in UTF-8, as "M-" and its caret form.
  // The code page 437 letters 128..159 (154 is Ü) stay.
  BbsTree tree;
  TestPackedMessage m;
  // The literals are split after \x9b because a hex escape takes in every hex digit that follows:
  // "\x9b6n" would read 9b6 as one number.
  m.subject = "\x1b[2J\x7f\x9b" "6n \xc2\x9b" "31m \xc2\x85 J\x9aRGEN \xc2\xa0";
  m.text = "\x1b]0;owned\x07 \xc2\x90q\xc2\x9c\r";
  // A file name with controls of its own.
  const std::string name = "in/\x1b[31mred\xc2\x9b" "1m.pkt";
  WriteFile(tree.Path(name), PacketBytes(250, 14, 250, 1, {m}));
  // The second file does not exist. It brings a name with control characters into an error
  // message, which must be made visible just as the output is.
  DumpRun r = RunDump(tree.root(), {name, "in/\x1b[0mgone\x7f.pkt"});
  EXPECT_EQ(r.exitCode, 1);
  // The output is UTF-8: every code page 437 byte is its letter, so no byte
  // pair is a UTF-8 control either.
  EXPECT_TRUE(ContainsRun(r.out, {"packet: in/^[[31mred" + platform::Cp437ToUtf8("\xc2\x9b") + "1m.pkt"}))
      << Joined(r.out);
  EXPECT_TRUE(ContainsRun(
      r.out, {"  subject: ^[[2J^?" + platform::Cp437ToUtf8("\x9b" "6n \xc2\x9b" "31m \xc2\x85 J\x9aRGEN \xc2\xa0"),
              "  text: ^[]0;owned^G " + platform::Cp437ToUtf8("\xc2\x90q\xc2\x9c")}))
      << Joined(r.out);
  EXPECT_EQ(r.err, "tarnwick-dump: in/^[[0mgone^?.pkt: cannot open: file not found (error 2)\n");
  for (const std::string& line : r.out) {
    // The loop variable is unsigned so that the UTF-8 bytes above 127 do not turn negative and
    // count as below 32.
    for (unsigned char c : line) EXPECT_FALSE(c < 32 || c == 127) << line;
    EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << line;
  }
}

// Calls WriteLine directly, without a process, because the tests that run the program read its
// output through a pipe and cannot show what a terminal gets. The finished line is read from
// `pending`.
TEST(DumpText, ATerminalGetsGlyphsAndAPipeNoUtf8Control) {
  platform::Console terminal;
  terminal.terminal = true;
  platform::Console pipe;
  struct Case {
    std::string text, onTerminal, intoPipe;
  } cases[] = {
      // Into a pipe as onto a terminal: UTF-8 (grep takes it for text).
      {"J\x9aRGEN", "J\u00dcRGEN", "J\u00dcRGEN"},
      // 194 and 155 are two letters of their own.
      {"a\xc2\x9b" "b", "a\u252c\u00a2b", "a\u252c\u00a2b"},
      {"\xc2\x80\xc2\x9f\xc2\xa0\xc3\x9b", "\u252c\u00c7\u252c\u0192\u252c\u00e1\u251c\u00a2",
       "\u252c\u00c7\u252c\u0192\u252c\u00e1\u251c\u00a2"},
  };
  for (const Case& c : cases) {
    // A new DumpOutput for each line, since `pending` would otherwise still hold the earlier ones.
    dump::DumpOutput toTerminal;
    toTerminal.console = &terminal;
    dump::WriteLine(toTerminal, c.text);
    EXPECT_EQ(toTerminal.pending, c.onTerminal + "\n");
    dump::DumpOutput toPipe;
    toPipe.console = &pipe;
    dump::WriteLine(toPipe, c.text);
    EXPECT_EQ(toPipe.pending, c.intoPipe + "\n");
  }
  // The length 8 is given because the text begins with a zero byte, which would end a plain C
  // string. The caret form flips bit 64: 27 becomes 91, "[", and 127 becomes 63, "?". Bytes 126
  // and 128 stay as they are.
  EXPECT_EQ(platform::VisibleText(std::string("\0\x01\x1b\x1f \x7e\x7f\x80", 8)), "^@^A^[^_ ~^?\x80");
  // --raw: the bytes above 127 as \xNN, plain ASCII.
  dump::DumpOutput raw;
  raw.console = &pipe;
  raw.raw = true;
  dump::WriteLine(raw, "J\x9aRGEN");
  EXPECT_EQ(raw.pending, "J\\x9ARGEN\n");
}

TEST(Dump, HelpAndVersionAnswerWhereverTheyStand) {
  TempDir dir;
  std::string usage;
  // Built from the program's own usage lines, so a change of wording needs no change here.
  for (const std::string& line : dump::UsageText()) usage += line + "\n";
  // The files named do not exist, yet the exit code must be 0: the options are answered before any
  // file is opened. In the last case --version stands before -h and is the one answered.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, usage},
      {{"-h"}, usage},
      {{"missing.pkt", "--help"}, usage},
      {{"--version"}, "tarnwick-dump (Tarnwick v2.41 Beta)\n"},
      {{"x.pkt", "--version", "-h"}, "tarnwick-dump (Tarnwick v2.41 Beta)\n"},
  };
  for (const Case& c : cases) {
    // The leading :: is needed: inside tarnwick::testing a plain `testing` would mean that
    // namespace and not the one of GoogleTest.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = RunProgram(dir.path(), TARNWICK_DUMP_BINARY, c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
}  // namespace tarnwick::testing
