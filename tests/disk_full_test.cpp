// Runs of the built program whose boards and outbound directory lie on a
// real disk that fills up: a small tmpfs mounted by the test (as root; the
// tests are skipped otherwise), filled to the brim before the run and left
// a few pages of room. Whatever the point at which the disk fills, the run
// must fail, every header must point at lines that were written, every
// packet must be complete, and no message may be marked received that is
// not in its packets. A second run after room was made must do the rest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/bbs_tree.h"
#include "support/fixtures.h"
#include "support/invariants.h"
#include "support/small_trees.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kPacker = 1;  // record 1 of users.bbs
constexpr std::size_t kDiskBytes = 256 * 1024;

// A tmpfs mounted on a directory for the life of the object; the destructor
// unmounts it, also when the test failed.
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, std::size_t bytes) : dir_(dir) {
    if (::geteuid() != 0) {
      reason_ = "not running as root, so no tmpfs can be mounted";
      return;
    }
    MakeDirs(dir_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      reason_ = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_ && ::umount(dir_.c_str()) != 0) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

  // Moves a directory of the tree onto the disk and leaves a symbolic link
  // in its place, so the paths of the setup file still lead to it.
  void TakeOver(const std::string& path, const std::string& name) {
    const std::string target = dir_ + "/" + name;
    fs::copy(path, target, fs::copy_options::recursive);
    fs::remove_all(path);
    fs::create_symlink(target, path);
  }

  // Writes a filler file until the disk refuses even a byte, then gives
  // back `pages` pages of it.
  void Fill(std::size_t pages) {
    const int fd = ::open(Filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string block(65536, 'f');
    for (std::size_t chunk : {std::size_t{65536}, std::size_t{4096}, std::size_t{1}})
      while (::write(fd, block.data(), chunk) > 0) {
      }
    const off_t page = ::sysconf(_SC_PAGESIZE);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const off_t keep = std::max<off_t>(0, size / page * page - static_cast<off_t>(pages) * page);
    ASSERT_EQ(::ftruncate(fd, keep), 0);
    ::close(fd);
  }

  // Makes room again.
  void Empty() { fs::remove(Filler()); }

 private:
  std::string Filler() const { return dir_ + "/filler"; }
  std::string dir_;
  std::string reason_;
  bool mounted_ = false;
};

// `count` text lines of about 70 characters, each ended by CR LF.
std::string WideTextLines(int count, const std::string& word) {
  std::string text;
  for (int i = 0; i < count; ++i) text += word + " " + std::string(66, 'x') + "\r\n";
  return text;
}

// ---- Pack: the outbound packets fill the disk.

// A BBS whose echo board goes to three systems, a second echo board to one
// and a netmail board whose messages name their destination; a packet for
// 250/14 is already waiting in the outbound directory. Its messages are of
// 20 lines of about 70 characters.
class DiskFullPack : public ::testing::TestWithParam<std::size_t> {
 protected:
  PackTree t{12, 6, 4, 20,
             [](const std::string& subject, int) { return subject + " " + std::string(66, 'x'); }};
  BbsTree& tree = t.tree;

  // Every message marked received is in each packet it goes to, the marked
  // messages are the ones the packer's pointer has passed, and the packets
  // are complete. Returns how many messages are marked.
  std::size_t CheckMarkedAreSent() const { return t.CheckMarkedAreSent(true); }
};

TEST_P(DiskFullPack, FailsLeavingCompletePacketsAndOnlySentMessagesMarked) {
  SmallDisk disk(tree.Path("disk"), kDiskBytes);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  disk.TakeOver(tree.Path("bbs/msg"), "msg");
  disk.TakeOver(tree.Path("out"), "out");
  disk.Fill(GetParam());

  RunResult full = tree.Run({"P"});
  EXPECT_NE(full.exitCode, 0) << full.out;
  const std::size_t marked = CheckMarkedAreSent();
  EXPECT_LT(marked, 22u);

  disk.Empty();
  RunResult rest = tree.Run({"P"});
  EXPECT_EQ(rest.exitCode, 0) << rest.out;
  EXPECT_EQ(CheckMarkedAreSent(), 22u);
}

// Pages of room left: none (not even a new packet's header fits) up to a
// few messages' worth.
INSTANTIATE_TEST_SUITE_P(RoomLeft, DiskFullPack, ::testing::Values(0, 1, 2, 5, 9));

// ---- Unpack: the boards fill the disk.

// A BBS of echo boards, a netmail board and the DUMP area, with parts of at
// most 12 lines; the inbound packet (not on the small disk) holds long echo
// messages, netmail and mail for the dump.
class DiskFullUnpack : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    tree.AddBoard(1, "chat");
    tree.AddBoard(2, "tech");
    tree.AddBoard(5, "mail");
    tree.AddBoard(9, "dump");
    tree.WriteBoardList({"MESSAGE LINES 12"});
    tree.WriteUsers({{"SYSOP", "x"}, {"Tarnwick", "secret"}, {"JOHN SMITH", "y"}});
    tree.WriteSetup({"AREA 1 FIDO_CHAT 250/14", "AREA 2 TECH 250/14", "AREA 9 DUMP", "EMAIL 5"});
    for (const TestBoard& b : tree.boards) tree.SetPointer(b, kPacker, 0);
    std::vector<TestPackedMessage> messages;
    for (int i = 1; i <= 40; ++i) {
      TestPackedMessage m;
      m.subject = "Message " + std::to_string(i);
      const std::string body = "Body of " + m.subject + "\r" + WideTextLines(5 + i % 25, "text");
      switch (i % 4) {
        case 0: m.text = "AREA:FIDO_CHAT\r" + body; break;
        case 1: m.text = "AREA:TECH\r" + body; break;
        case 2:
          m.to = "JOHN SMITH";
          m.text = body;
          break;
        default: m.text = "AREA:UNKNOWN\r" + body; break;
      }
      messages.push_back(m);
    }
    WriteFile(tree.Path("in/big.pkt"), PacketBytes(250, 14, 250, 1, messages));
  }

  // Every header points at lines that were written, and the first part of
  // every message at that message's own first lines; every chain stays
  // inside the board (the part stored last before the disk filled does not
  // announce one that never came); the packer's pointer is at the message
  // count.
  void CheckBoards() const {
    for (const TestBoard& b : tree.boards) {
      SCOPED_TRACE(b.name);
      EXPECT_EQ(CheckBoard(b.stem), "");
      const std::vector<TestHeader> headers = tree.Headers(b);
      EXPECT_EQ(tree.Pointer(b, kPacker), headers.size());
      const std::vector<std::string> lines = tree.LineTexts(b);
      for (const TestHeader& h : headers) {
        if (h.replyTo != 0 || h.lastLine >= lines.size() || h.firstLine >= h.lastLine) continue;
        EXPECT_EQ(lines[h.firstLine], "ORIGIN:250/14 ");
        EXPECT_EQ(lines[h.firstLine + 1u], "Body of " + h.subject);
      }
    }
  }

  BbsTree tree;
};

TEST_P(DiskFullUnpack, FailsWithoutHeadersForLinesThatWereNotWritten) {
  SmallDisk disk(tree.Path("disk"), kDiskBytes);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  disk.TakeOver(tree.Path("bbs/msg"), "msg");
  disk.Fill(GetParam());

  RunResult full = tree.Run({"U"});
  EXPECT_NE(full.exitCode, 0) << full.out;
  CheckBoards();

  disk.Empty();
  RunResult again = tree.Run({"U"});
  EXPECT_EQ(again.exitCode, 0) << again.out;
  CheckBoards();
  // The packet is imported whole by the second run, after what the first
  // one stored.
  std::size_t total = 0;
  for (const TestBoard& b : tree.boards) {
    std::set<std::string> subjects;
    for (const TestHeader& h : tree.Headers(b)) subjects.insert(h.subject);
    total += subjects.size();
  }
  EXPECT_EQ(total, 40u);
}

// Pages of room left: from none to most of the packet; with 12 and 20 the
// disk fills between two parts of a split message.
INSTANTIATE_TEST_SUITE_P(RoomLeft, DiskFullUnpack,
                         ::testing::Values(0, 1, 3, 6, 10, 12, 16, 20));

// The same without root: a file size limit makes the line file refuse the
// second part of a split message at a known place.
TEST(FileLimitUnpack, PartThatCannotBeWrittenLeavesTheOneBeforeItLast) {
  BbsTree tree;
  TestBoard chat = tree.AddBoard(1, "chat");
  tree.WriteBoardList({"MESSAGE LINES 12"});
  tree.WriteUsers({{"SYSOP", "x"}, {"Tarnwick", "secret"}});
  tree.WriteSetup({"AREA 1 FIDO_CHAT 250/14"});
  TestHeader earlier;
  earlier.subject = "Earlier";
  tree.AddMessage(chat, earlier, std::vector<std::string>(230, "old line"));
  tree.SetPointer(chat, kPacker, 1);
  TestPackedMessage m;
  m.text = "AREA:FIDO_CHAT\r" + WideTextLines(30, "new");
  WriteFile(tree.Path("in/split.pkt"), PacketBytes(250, 14, 250, 1, {m}));

  // 20,480 bytes (room for the state file too): room for 252 line
  // records, so the first part (12 records from record 230 on) fits and the
  // second does not.
  const std::string script = "trap '' XFSZ; ulimit -f 40; exec '" + std::string(TARNWICK_BINARY) + "' U";
  RunResult r = RunProgram(tree.root(), "/bin/sh", {"-c", script});
  EXPECT_EQ(r.exitCode, 101) << r.out;
  const std::vector<TestHeader> headers = tree.Headers(chat);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[1].firstLine, 230);
  EXPECT_EQ(headers[1].lastLine, 241);
  EXPECT_EQ(headers[1].nextReply, 0);
  EXPECT_EQ(headers[1].replyTo, 0);
  EXPECT_EQ(CheckBoard(chat.stem), "");
  EXPECT_EQ(tree.Pointer(chat, kPacker), 2);
}

}  // namespace
}  // namespace tarnwick::testing
