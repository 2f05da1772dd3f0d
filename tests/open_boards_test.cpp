// Boards a job keeps open across its stretches of work, in memory: what
// the BBS does to a kept board between two stretches is seen with L, a
// board whose files were made again is opened again, and no more boards
// are kept than the limit allows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbsfiles/open_boards.h"
#include "platform/dos_errors.h"
#include "platform/memory_file_system.h"
#include "run/run_context.h"
#include "support/fake_services.h"
#include "support/fixtures.h"

namespace tarnwick::bbs {
namespace {

using platform::FileCall;
using platform::MemoryFileSystem;

struct OpenBoardsFixture : ::testing::Test {
  testing::FakeServices fake;
  MemoryFileSystem fs;
  RunContext ctx{fake, fs};

  void SetUp() override { fs.AddDirectory("/bbs"); }
  std::string Stem(int n) { return "/bbs/b" + std::to_string(n); }
  void MakeBoard(int n, int headers) {
    std::string mes;
    for (int i = 0; i < headers; ++i) mes += testing::HeaderRecordBytes({});
    fs.AddFile(Stem(n) + ".mes", mes);
    fs.AddFile(Stem(n) + ".lin", "");
    fs.AddFile(Stem(n) + ".ptr", "");
  }
  void AppendHeader(int n) {
    fs.Find(Stem(n) + ".mes")->bytes += testing::HeaderRecordBytes({});
  }
};

TEST_F(OpenBoardsFixture, WithLockingAKeptBoardIsLookedAtAgainInEachStretch) {
  for (bool locking : {false, true}) {
    SCOPED_TRACE(locking ? "with L" : "without L");
    ctx.cfg.fileLocking = locking;
    MakeBoard(1, 2);
    OpenBoards boards(ctx);
    boards.NewStretch();
    Board* board = boards.Get(ctx, Stem(1));
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->HeaderCountKnown(), 2u);
    // The BBS appends a message: within the stretch the count stands.
    AppendHeader(1);
    EXPECT_EQ(boards.Get(ctx, Stem(1)), board);
    EXPECT_EQ(board->HeaderCountKnown(), 2u);
    boards.EndStretch();
    boards.NewStretch();
    EXPECT_EQ(boards.Get(ctx, Stem(1)), board);
    EXPECT_EQ(board->HeaderCountKnown(), locking ? 3u : 2u);
    boards.CloseAll();
    EXPECT_EQ(fs.OpenFiles(), 0u);
  }
}

TEST_F(OpenBoardsFixture, ABoardMadeAgainOrThatCannotBeLookedAtIsOpenedAgain) {
  ctx.cfg.fileLocking = true;
  struct Case {
    const char* what;
    bool fault;  // the look at the kept board fails
  } cases[] = {{"made again", false}, {"the look fails", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeBoard(1, 1);
    OpenBoards boards(ctx);
    std::vector<std::string> left;
    boards.leaving = [&](Board& b) { left.push_back(b.stem()); };
    boards.NewStretch();
    ASSERT_NE(boards.Get(ctx, Stem(1)), nullptr);
    boards.EndStretch();
    EXPECT_EQ(left, std::vector<std::string>{Stem(1)});
    if (c.fault) {
      AppendHeader(1);
      AppendHeader(1);
      fs.faults.push_back({FileCall::kKind, 1, MemoryFileSystem::Effect::kFail,
                           platform::kGeneralFailure, 0, "/b1."});
    } else {
      MakeBoard(1, 3);  // new files in the places of the old
    }
    boards.NewStretch();
    Board* board = boards.Get(ctx, Stem(1));
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->HeaderCountKnown(), 3u);
    EXPECT_EQ(fs.OpenFiles(), 3u);  // the old files closed
    boards.CloseAll();
    fs.faults.clear();
  }
}

TEST_F(OpenBoardsFixture, TheBoardUnusedLongestMakesRoomAndIsLeftFirst) {
  OpenBoards boards(ctx);
  const std::size_t limit = boards.limit();
  for (int n = 0; n <= static_cast<int>(limit); ++n) MakeBoard(n, 0);
  std::vector<std::string> left;
  boards.leaving = [&](Board& b) { left.push_back(b.stem()); };
  boards.NewStretch();
  for (int n = 0; n < static_cast<int>(limit); ++n) ASSERT_NE(boards.Get(ctx, Stem(n)), nullptr);
  ASSERT_NE(boards.Get(ctx, Stem(0)), nullptr);  // board 1 is now the one unused longest
  ASSERT_NE(boards.Get(ctx, Stem(static_cast<int>(limit))), nullptr);
  EXPECT_EQ(left, std::vector<std::string>{Stem(1)});
  EXPECT_EQ(fs.OpenFiles(), 3 * limit);
  EXPECT_LE(4 * limit, fake.OpenFileLimit() / 2);
  boards.CloseAll();
  EXPECT_EQ(left.size(), limit + 1);
  EXPECT_EQ(fs.OpenFiles(), 0u);
}

}  // namespace
}  // namespace tarnwick::bbs
