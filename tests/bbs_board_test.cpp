// A board: opening, reading and closing its three message-base files.
#include <gtest/gtest.h>

#include "bbsfiles/board.h"
#include "bbsfiles/open_boards.h"
#include "platform/host_file_system.h"
#include "run/run_context.h"
#include "platform/files.h"
#include "support/bbs_tree.h"
#include "support/fake_services.h"
#include "support/fixtures.h"

namespace tarnwick::bbs {
namespace {

using testing::FakeServices;

// Checks the Board class, which holds the three message-base files of one board between Open and
// Close. Open takes the context and the file stem; the reads, writes and Close that follow need
// neither. The context still matters: errors go to its screen, the locking setting comes from its
// configuration, and touchedBoards in it remembers boards after they are closed. Each test has its
// own directory with three empty files, to which header records are added before an open.
struct BoardFixture : ::testing::Test {
  testing::TempDir dir;
  FakeServices fake;
  platform::HostFileSystem ctxFiles;
  RunContext ctx{fake, ctxFiles};
  std::string stem = dir / "chat";
  Board board;

  void SetUp() override {
    for (const char* ext : {".lin", ".mes", ".ptr"}) testing::WriteFile(stem + ext, "");
  }
  void AddHeader(const testing::TestHeader& h) {
    testing::WriteFile(stem + ".mes", testing::ReadFile(stem + ".mes") + testing::HeaderRecordBytes(h));
  }
};

TEST_F(BoardFixture, EachMissingFileLogsItsLineAndLeavesTheBoardClosed) {
  struct Case {
    std::string remove;  // extension of the file that is missing
    std::string line;    // the logged line, after the stem
  } cases[] = {
      {".lin", ".lin as input"},
      {".mes", ".mes as input."},
      {".ptr", ".ptr as input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remove);
    SetUp();
    ASSERT_EQ(platform::RemoveFile(ctx.disk, stem + c.remove), 0);
    fake.screen.clear();
    EXPECT_FALSE(board.Open(ctx, stem));
    EXPECT_EQ(fake.screen, "  Error   2 opening " + stem + c.line + "\r\n");
    EXPECT_FALSE(board.IsOpen());
    // Closing after a failed open, and once more, is harmless.
    board.Close();
    board.Close();
    EXPECT_FALSE(board.IsOpen());
  }
}

TEST_F(BoardFixture, AMissingDirectoryIsErrorThree) {
  // The stem lies in a directory that does not exist, which gives error 3 instead of 2; the open
  // stops at .lin, so one line is logged.
  std::string missing = dir / "nodir/chat";
  EXPECT_FALSE(board.Open(ctx, missing));
  EXPECT_EQ(fake.screen, "  Error   3 opening " + missing + ".lin as input\r\n");
}

// The boards a job keeps open record each board the first time they open
// it, with its message count then; one that does not open is not recorded.
TEST_F(BoardFixture, ABoardIsTouchedOnceWithItsFirstMessageCount) {
  AddHeader({});
  AddHeader({});
  TouchedBoards touched;
  OpenBoards boards(ctx, &touched);
  Board* open = boards.Get(ctx, stem);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->HeaderCount(), 2u);
  EXPECT_EQ(boards.Get(ctx, dir / "missing", true), nullptr);
  boards.CloseAll();
  AddHeader({});
  open = boards.Get(ctx, stem);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->HeaderCount(), 3u);
  boards.CloseAll();
  ASSERT_EQ(touched.list.size(), 1u);
  EXPECT_EQ(touched.list[0].areaFileName, stem);
  EXPECT_EQ(touched.list[0].firstNewMessage, 2u);
  EXPECT_EQ(fake.screen, "");
}

TEST_F(BoardFixture, ReadMessageHeaderReadsARecordOrReportsAndGivesADeletedHeader) {
  testing::TestHeader first;
  first.from = "Alice";
  testing::TestHeader second;
  second.from = "Bob";
  second.subject = "Re: lunch";
  second.readCount = 3;
  AddHeader(first);
  AddHeader(second);
  ctx.cfg.fileLocking = true;  // the read is bracketed by a lock and its unlock
  ASSERT_TRUE(board.Open(ctx, stem));

  HeaderRead r = board.TryReadHeader(1);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.header.from, "Bob");
  EXPECT_EQ(r.header.subject, "Re: lunch");
  EXPECT_EQ(r.header.readCount, 3);
  EXPECT_EQ(r.header.deleted, 0);

  HeaderRead past = board.TryReadHeader(2);
  EXPECT_NE(past.result, 0);
  EXPECT_EQ(past.header.deleted, 1);
  EXPECT_EQ(past.header.from, "");
  board.Close();
}

TEST_F(BoardFixture, PointerEntriesAreWrittenAndReadPerUser) {
  ASSERT_TRUE(board.Open(ctx, stem));
  board.WritePointer(3, 0x0102);
  uint16_t value = 0;
  EXPECT_EQ(board.TryReadPointer(3, value), 0);
  EXPECT_EQ(value, 0x0102);
  EXPECT_NE(board.TryReadPointer(4, value), 0);  // past the end: reported, not fatal
  board.Close();
  EXPECT_EQ(testing::ReadFile(stem + ".ptr"), std::string("\0\0\0\0\0\0\x02\x01", 8));
}

}  // namespace
}  // namespace tarnwick::bbs
