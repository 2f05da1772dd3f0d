// Tarnwick beside a BBS that runs under a DOS emulator: the emulator's drive
// C: is a host directory, every file on it is spelled in upper case as DOS
// wrote it, and the setup file and the board list hold DOS paths. Whole runs
// of the built program on such a tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bbs_tree.h"
#include "support/fixtures.h"

namespace tarnwick::testing {
namespace {

// The names in a directory, sorted.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

uint16_t WordAt(const std::string& b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

// The packer's record in USERS.BBS when the tree has one.
constexpr uint16_t kPacker = 2;

// An echomail message from 250/14 for the area.
TestPackedMessage Echo(const std::string& area, const std::string& subject, const std::string& text) {
  TestPackedMessage m;
  m.subject = subject;
  m.text = "AREA:" + area + "\r" + text;
  return m;
}

// The DOS paths of the tree, as the BBS and the sysop write them.
const std::string kChat = "C:\\QUORB\\MSG\\CHAT";
const std::string kNetmail = "C:\\QUORB\\MSG\\NETMAIL";
const std::string kDump = "C:\\QUORB\\MSG\\DUMP";

// Drive C: of a DOS machine in `drive` (a host directory), beside the
// directory the runs start in, which holds TARNWICK.CFG:
//   C:\QUORB\QUORBLST.BBS, STARTUP.BBS, USERS.BBS, USERS.PTR
//   C:\QUORB\MSG\CHAT, NETMAIL, DUMP (.LIN, .MES, .PTR; boards 1, 2, 3)
//   C:\FIDO\IN, C:\FIDO\OUT
struct DosBbs {
  DosBbs() {
    for (const char* d : {"QUORB/MSG", "FIDO/IN", "FIDO/OUT"}) MakeDirs(OnDrive(d));
    WriteFile(OnDrive("QUORB/QUORBLST.BBS"),
              CrLf({"1,X,Fido Chat," + kChat, "2,X,Netmail," + kNetmail, "3,X,Dump," + kDump}));
    WriteFile(OnDrive("QUORB/STARTUP.BBS"), CrLf({"MESSAGE LINES 40"}));
    // Every pointer file has the entries of the three users, 0 each.
    for (const char* board : {"CHAT", "NETMAIL", "DUMP"})
      for (const char* ext : {".LIN", ".MES", ".PTR"})
        WriteFile(OnDrive(std::string("QUORB/MSG/") + board + ext),
                  std::string(ext) == ".PTR" ? std::string(6, '\0') : std::string());
    WriteUsers(true);
  }

  // A host path on drive C:, from its root.
  std::string OnDrive(const std::string& path) const { return drive / path; }
  // The host file of a board stem such as "CHAT" and an extension.
  std::string BoardFile(const std::string& board, const std::string& ext) const {
    return OnDrive("QUORB/MSG/" + board + ext);
  }

  // USERS.BBS with SYSOP, JANE ROE and, when `withPacker`, the packer as
  // record 2; USERS.PTR indexes them by upper-cased name.
  void WriteUsers(bool withPacker) {
    std::vector<TestUser> users = {{"SYSOP", "x"}, {"JANE ROE", "y"}};
    if (withPacker) users.push_back({"Tarnwick", "SECRET"});
    std::string all;
    for (const TestUser& u : users) all += UserRecord(u);
    WriteFile(OnDrive("QUORB/USERS.BBS"), all);
    std::string index = UserIndexEntry(1, "JANE ROE") + UserIndexEntry(0, "SYSOP");
    if (withPacker) index += UserIndexEntry(2, "Tarnwick");
    WriteFile(OnDrive("QUORB/USERS.PTR"), index);
  }

  // The setup file lines after the DRIVE line.
  static std::vector<std::string> SetupLines(const std::vector<std::string>& extra) {
    std::vector<std::string> lines = {"QUORB_DIR C:\\QUORB",      "USERS_DIR C:\\QUORB",
                                      "INBOUND C:\\FIDO\\IN",     "OUTBOUND C:\\FIDO\\OUT",
                                      "USER_PW SECRET",           "ORIGIN 250/1",
                                      "AREA 1 FIDO_CHAT 250/14 260/3", "EMAIL 2",
                                      "AREA 3 DUMP"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    return lines;
  }

  // TARNWICK.CFG in DOS form (CR LF), the DRIVE line first.
  void WriteSetup(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> lines = {"DRIVE C: " + drive.path()};
    for (const std::string& l : SetupLines(extra)) lines.push_back(l);
    WriteFile(top / "TARNWICK.CFG", CrLf(lines));
  }

  // Runs the program in the start directory; the setup file is found
  // under its default name whatever its spelling.
  RunResult Tarnwick(const std::vector<std::string>& args) const {
    return RunTarnwick(top.path(), args);
  }

  std::vector<TestHeader> Headers(const std::string& board) const {
    std::string mes = ReadFile(BoardFile(board, ".MES"));
    std::vector<TestHeader> out;
    for (std::size_t at = 0; at + 153 <= mes.size(); at += 153)
      out.push_back(ParseHeader(mes.substr(at, 153)));
    return out;
  }
  uint16_t Pointer(const std::string& board, uint16_t user) const {
    std::string ptr = ReadFile(BoardFile(board, ".PTR"));
    return ptr.size() < (user + 1u) * 2u ? 0 : WordAt(ptr, user * 2u);
  }
  // A stored message on a board, as the BBS wrote it.
  void AddMessage(const std::string& board, const std::string& subject,
                  const std::vector<std::string>& lines) {
    std::string lin = ReadFile(BoardFile(board, ".LIN"));
    TestHeader h;
    h.from = "JANE ROE";
    h.to = "ALL";
    h.subject = subject;
    h.firstLine = static_cast<uint16_t>(lin.size() / 81);
    h.lastLine = static_cast<uint16_t>(h.firstLine + lines.size() - 1);
    for (const std::string& l : lines) lin += LineRecordBytes(l);
    WriteFile(BoardFile(board, ".LIN"), lin);
    WriteFile(BoardFile(board, ".MES"), ReadFile(BoardFile(board, ".MES")) + HeaderRecordBytes(h));
  }
  // Sets the pointer of the user on a board.
  void SetPointer(const std::string& board, uint16_t user, uint16_t value) {
    std::string ptr = ReadFile(BoardFile(board, ".PTR"));
    if (ptr.size() < (user + 1u) * 2u) ptr.resize((user + 1u) * 2u, '\0');
    ptr[user * 2u] = static_cast<char>(value & 0xFF);
    ptr[user * 2u + 1] = static_cast<char>(value >> 8);
    WriteFile(BoardFile(board, ".PTR"), ptr);
  }

  TempDir top;    // where the runs start
  TempDir drive;  // drive C:
};

// Each test has its own tree.
class DosTree : public ::testing::Test, public DosBbs {};

// Every name the BBS keeps on drive C:, as the tree starts.
const std::vector<std::string> kMessageFiles = {"CHAT.LIN",    "CHAT.MES",    "CHAT.PTR",
                                                "DUMP.LIN",    "DUMP.MES",    "DUMP.PTR",
                                                "NETMAIL.LIN", "NETMAIL.MES", "NETMAIL.PTR"};

// The entries of a board directory but the message-id files (*.MID) that
// the import makes beside the boards it stores on, in their letter case.
std::vector<std::string> BoardFiles(const std::string& dir) {
  std::vector<std::string> names = Entries(dir);
  std::erase_if(names, [](const std::string& n) { return n.ends_with(".MID"); });
  return names;
}
// Beside the user file: the lock and state files that a pack or unpack run
// makes.
const std::vector<std::string> kQuorbFiles = {"MSG",       "QUORBLST.BBS", "STARTUP.BBS",
                                              "USERS.BBS", "USERS.PTR",    "tarnwick.lck",
                                              "tarnwick.sta"};

TEST(DosTreeUnpack, FindsThePacketsAndFilesEachMessageOnItsBoard) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"U"}, {"-u", "l"}}) {
    SCOPED_TRACE(args.size());
    DosBbs t;
    t.WriteSetup();
    TestPackedMessage mail;
    mail.to = "Sysop";
    mail.subject = "Private word";
    mail.text = "Hello sysop\r";
    WriteFile(t.OnDrive("FIDO/IN/0000FFFE.PKT"),
              PacketBytes(250, 14, 250, 1, {Echo("FIDO_CHAT", "Hello", "Hi all\r"), mail}));
    WriteFile(t.OnDrive("FIDO/IN/0000FFFF.PKT"),
              PacketBytes(250, 14, 250, 1, {Echo("NO_SUCH_ECHO", "Stray", "Lost\r")}));
    const std::string first = ReadFile(t.OnDrive("FIDO/IN/0000FFFE.PKT"));

    RunResult r = t.Tarnwick(args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // Log lines show the paths as the setup file and the board list write them.
    auto lines = Lines(r.out);
    EXPECT_TRUE(ContainsRun(lines, {"  Proceeding to C:\\FIDO\\IN\\0000FFFE.PKT",
                                    "  --Orig: 250/14; Dest: 250/1; Product: 0",
                                    "  --Fr: JOHN DOE; To: ALL; Su: Hello; Not Private",
                                    "  Area line is FIDO_CHAT", "    Area filename: " + kChat}))
        << r.out;
    EXPECT_TRUE(ContainsRun(lines, {"  --Fr: JOHN DOE; To: SYSOP; Su: Private word; Not Private",
                                    "    Area filename: " + kNetmail}))
        << r.out;
    EXPECT_TRUE(ContainsRun(lines, {"  Proceeding to C:\\FIDO\\IN\\0000FFFF.PKT"})) << r.out;
    EXPECT_TRUE(ContainsRun(lines, {"  Area line is NO_SUCH_ECHO", "    Area filename: " + kDump}))
        << r.out;

    for (auto [board, subject] : {std::pair{"CHAT", "Hello"}, std::pair{"NETMAIL", "Private word"},
                                  std::pair{"DUMP", "Stray"}}) {
      SCOPED_TRACE(board);
      std::vector<TestHeader> h = t.Headers(board);
      ASSERT_EQ(h.size(), 1u);
      EXPECT_EQ(h[0].subject, subject);
      // Found through USERS.PTR, the packer's pointer passes what it stored.
      EXPECT_EQ(t.Pointer(board, kPacker), 1);
    }
    // The BBS's files were found under their DOS names: nothing was created
    // beside them in another spelling, and the packets are left as they were.
    EXPECT_EQ(BoardFiles(t.OnDrive("QUORB/MSG")), kMessageFiles);
    EXPECT_EQ(Entries(t.OnDrive("QUORB/MSG")).size(), kMessageFiles.size() + 3);  // CHAT.MID ...
    EXPECT_EQ(Entries(t.OnDrive("QUORB")), kQuorbFiles);
    EXPECT_EQ(Entries(t.OnDrive("FIDO/IN")),
              (std::vector<std::string>{"0000FFFE.PKT", "0000FFFF.PKT"}));
    EXPECT_EQ(ReadFile(t.OnDrive("FIDO/IN/0000FFFE.PKT")), first);
  }
}

TEST_F(DosTree, PackWritesWhereTheMailerLooksAndExtendsTheUpperCasePacketOfAnEarlierRun) {
  // LOGFILE: the log is TARNWICK.LOG, as an earlier DOS run left it.
  WriteSetup({"LOGFILE"});
  WriteFile(top / "TARNWICK.LOG", "From an earlier run\r\n");
  AddMessage("CHAT", "Hello", {"Hi all"});
  SetPointer("CHAT", kPacker, 0);
  TestPackedMessage earlier = Echo("FIDO_CHAT", "Earlier", "Sent before\r");
  earlier.origNode = 1;
  earlier.destNode = 14;
  WriteFile(OnDrive("FIDO/OUT/00FA000E.OUT"), PacketBytes(250, 1, 250, 14, {earlier}));

  RunResult r = Tarnwick({"P"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  Proceeding to message file " + kChat,
                                         "  Packing Message 1", "  Adding Message to  :00FA/000E",
                                         "  Writing C:\\FIDO\\OUT\\00FA000E.out",
                                         "  Message to  :260/3",
                                         "  Writing C:\\FIDO\\OUT\\01040003.out"}))
      << r.out;

  // The earlier packet is extended, not joined by a second, lower-case one;
  // the new packet has the name the program gives it.
  EXPECT_EQ(Entries(OnDrive("FIDO/OUT")), (std::vector<std::string>{"00FA000E.OUT", "01040003.out"}));
  ParsedPacket extended = ParsePacket(ReadFile(OnDrive("FIDO/OUT/00FA000E.OUT")));
  ASSERT_EQ(extended.messages.size(), 2u);
  EXPECT_EQ(extended.messages[0].subject, "Earlier");
  EXPECT_EQ(extended.messages[1].subject, "Hello");
  EXPECT_TRUE(extended.endsWithEndOfPacket);
  ParsedPacket created = ParsePacket(ReadFile(OnDrive("FIDO/OUT/01040003.out")));
  ASSERT_EQ(created.messages.size(), 1u);
  EXPECT_EQ(created.destNet, 260);
  EXPECT_EQ(created.destNode, 3);
  EXPECT_TRUE(created.endsWithEndOfPacket);

  std::vector<TestHeader> h = Headers("CHAT");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].received, 1);
  EXPECT_EQ(Pointer("CHAT", kPacker), 1);

  std::vector<std::string> topEntries = Entries(top.path());
  EXPECT_EQ(topEntries, (std::vector<std::string>{"TARNWICK.CFG", "TARNWICK.LOG"}));
  std::string log = ReadFile(top / "TARNWICK.LOG");
  EXPECT_EQ(log.rfind("From an earlier run\r\n", 0), 0u);
  EXPECT_NE(log.find("  Writing C:\\FIDO\\OUT\\01040003.out\r\n"), std::string::npos) << log;
}

TEST_F(DosTree, RepliesAreThreadedOnTheBoardsOfTheRun) {
  WriteSetup({"MESSAGE_THREADS"});
  AddMessage("CHAT", "HELLO", {"ORIGIN:250/14 ", "Earlier text"});
  SetPointer("CHAT", kPacker, 1);
  WriteFile(OnDrive("FIDO/IN/0000FFFE.PKT"),
            PacketBytes(250, 14, 250, 1, {Echo("FIDO_CHAT", "Re: Hello", "Hi you\r")}));

  RunResult r = Tarnwick({"U"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  *** End of Messages ***", "Building Message Threads"}))
      << r.out;
  std::vector<TestHeader> h = Headers("CHAT");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].nextReply, 2);
  EXPECT_EQ(h[1].replyTo, 1);
  EXPECT_EQ(BoardFiles(OnDrive("QUORB/MSG")), kMessageFiles);
}

TEST_F(DosTree, PackerUserIsFoundThroughUsersPtr) {
  WriteSetup();
  const std::string before = ReadFile(OnDrive("QUORB/USERS.BBS"));
  RunResult r = Tarnwick({"P"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("\r\nUser Name Found\r\n"), std::string::npos) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  User file C:\\QUORB\\users.bbs updated successfully.",
                                         "Proceeding as User 2."}))
      << r.out;
  // The run stamped the packer's record in USERS.BBS, nothing else.
  const std::string after = ReadFile(OnDrive("QUORB/USERS.BBS"));
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(0, 2 * 184), before.substr(0, 2 * 184));
  EXPECT_NE(after.substr(2 * 184 + 84, 18), before.substr(2 * 184 + 84, 18));
  EXPECT_EQ(Entries(OnDrive("QUORB")), kQuorbFiles);
}

TEST_F(DosTree, MissingPackerUserIsAppendedToUsersBbsWithAPointerOnEveryBoard) {
  WriteUsers(false);
  WriteSetup();
  RunResult r = Tarnwick({"P"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The search's last probe line ends in a lone CR, so the first line of
  // the creation follows it on the same screen line.
  EXPECT_NE(r.out.find("ERROR: cannot find Tarnwick in C:\\QUORB\\users.bbs!\r\n"
                       "  Will create new user Tarnwick as current user number   2.\r\n"
                       "  Updating message pointers...\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  User file C:\\QUORB\\users.bbs updated successfully.",
                                         "Proceeding as User 2."}))
      << r.out;
  const std::string users = ReadFile(OnDrive("QUORB/USERS.BBS"));
  ASSERT_EQ(users.size(), 3u * 184u);
  EXPECT_EQ(users.substr(2 * 184, 9), Counted("Tarnwick", 37).substr(0, 9));
  for (const char* board : {"CHAT", "NETMAIL", "DUMP"})
    EXPECT_EQ(ReadFile(BoardFile(board, ".PTR")), std::string(6, '\0')) << board;
  EXPECT_EQ(BoardFiles(OnDrive("QUORB/MSG")), kMessageFiles);
  EXPECT_EQ(Entries(OnDrive("QUORB")), kQuorbFiles);
}

TEST_F(DosTree, CheckFindsEveryDirectoryAndBoardThroughTheDrive) {
  WriteSetup();
  RunResult r = Tarnwick({"C"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"Drive C: -> " + drive.path() + " - Area Exists!",
                                         "Quorb Dir: C:\\QUORB - Area Exists!",
                                         "Quorb Users.BBS Dir: C:\\QUORB - Area Exists!",
                                         "Inbound Dir: C:\\FIDO\\IN - Area Exists!",
                                         "Outbound Dir: C:\\FIDO\\OUT - Area Exists!",
                                         "Defined User Password: ********",
                                         "Defined Origin Address: 250/1",
                                         "Defined Message Area: 1 -> Quorb Area: Fido Chat",
                                         "Defined EMAIL Area: 2 -> Quorb Area: Netmail",
                                         "Defined Message Area: 3 -> Quorb Area: Dump"}))
      << r.out;
  EXPECT_EQ(r.out.find("Command error"), std::string::npos) << r.out;
}

// What a pack and unpack run leaves, for comparing two runs: the screen
// without the lines that depend on the clock or the host, the message
// bases, and the outbound packets without their creation time.
struct RunOutcome {
  std::vector<std::string> lines;
  std::vector<std::string> files;
};

TEST(DosTreeWithoutDrive, TheDrivePathsAreTakenFromTheCurrentDirectoryAsBefore) {
  // The same tree twice: once with the DRIVE line, run from beside the
  // drive; once without it, run from the drive's root directory, where the
  // drive letter is dropped and the path taken relative.
  auto runOnce = [](bool driveLine) {
    DosBbs t;
    std::vector<std::string> lines = DosBbs::SetupLines({"NOSCREEN", "LOGFILE"});
    lines.insert(lines.begin(), "NOSETUP");
    if (driveLine) lines.insert(lines.begin() + 1, "DRIVE C: " + t.drive.path());
    const std::string start = driveLine ? t.top.path() : t.drive.path();
    WriteFile(start + "/TARNWICK.CFG", CrLf(lines));
    t.AddMessage("CHAT", "Hello", {"Hi all"});
    t.SetPointer("CHAT", kPacker, 0);
    WriteFile(t.OnDrive("FIDO/IN/0000FFFE.PKT"),
              PacketBytes(250, 14, 250, 1, {Echo("FIDO_CHAT", "Incoming", "Hi there\r")}));

    RunResult r = RunTarnwick(start, {"P", "U"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    RunOutcome o;
    for (const std::string& l : Lines(ReadFile(start + "/tarnwick.log")))
      if (l.find(" Active on ") == std::string::npos) o.lines.push_back(l);
    // The clock's traces left out: the packets' dates and the MSGID serials
    // (in the packets and the message-id files, which only need to be there).
    for (const std::string& name : Entries(t.OnDrive("QUORB/MSG"))) {
      const std::string bytes = ReadFile(t.OnDrive("QUORB/MSG/" + name));
      const bool ids = name.size() > 4 && name.substr(name.size() - 4) == ".MID";
      o.files.push_back(name + ":" + (ids ? std::to_string(bytes.size()) : bytes));
    }
    for (const std::string& name : Entries(t.OnDrive("FIDO/OUT"))) {
      std::string bytes = ReadFile(t.OnDrive("FIDO/OUT/" + name));
      if (bytes.size() >= 16) std::fill(bytes.begin() + 4, bytes.begin() + 16, '\0');
      const std::string msgid = "\x01MSGID: 250/1 ";
      for (std::size_t at = bytes.find(msgid); at != std::string::npos && at + msgid.size() + 8 <= bytes.size();
           at = bytes.find(msgid, at + 1))
        bytes.replace(at + msgid.size(), 8, "xxxxxxxx");
      o.files.push_back(name + ":" + bytes);
    }
    return o;
  };
  RunOutcome mapped = runOnce(true);
  RunOutcome relative = runOnce(false);
  // Both runs did the whole job: packed, unpacked, and said so with the
  // paths as written.
  EXPECT_TRUE(ContainsRun(mapped.lines, {"  Writing C:\\FIDO\\OUT\\00FA000E.out"}));
  EXPECT_TRUE(ContainsRun(mapped.lines, {"  Proceeding to C:\\FIDO\\IN\\0000FFFE.PKT"}));
  EXPECT_TRUE(ContainsRun(mapped.lines, {"    Area filename: " + kChat}));
  EXPECT_GE(mapped.files.size(), kMessageFiles.size() + 2);  // two packets, and the .MID files
  EXPECT_EQ(mapped.lines, relative.lines);
  EXPECT_EQ(mapped.files, relative.files);
}

}  // namespace
}  // namespace tarnwick::testing
