// The board an inbound message is filed in.
#include <gtest/gtest.h>

#include <optional>

#include "bbsfiles/area_files.h"
#include "platform/host_file_system.h"
#include "run/run_context.h"
#include "support/bbs_tree.h"
#include "support/fake_services.h"
#include "support/fixtures.h"

namespace tarnwick::bbs {
namespace {

// Runs ResolveAreaFile over a table of messages and checks three results of each call: the
// returned file stem, the board number written through the last argument, and the line on the
// screen. Every row builds its own directory, services and context, so no row sees the users or
// boards of another. Where no board qualifies, the number must still be 777, which no listed board
// has.
constexpr uint16_t kUntouched = 777;

struct AreaCase {
  const char* what;
  std::string tag;
  std::string to;
  // With 0 there is no EMAIL board, and mail to a known user goes to the dump area.
  uint16_t emailBoard = 2;
  bool dumpArea = true;
  bool usersFile = true;
  std::string stem;            // expected; empty when no board qualifies
  uint16_t board = kUntouched;  // expected board number
};

TEST(ResolveAreaFile, ChoosesTheBoardOfEachKindOfMessage) {
  const AreaCase cases[] = {
      {"echomail by its tag", "CHAT", "All", 2, true, true, "/bbs/chat", 1},
      {"first of two areas with the tag", "TWICE", "All", 2, true, true, "/bbs/net", 2},
      {"first of two boards with the number", "SECOND", "All", 2, true, true, "/bbs/second", 4},
      {"tag in another letter case", "chat", "All", 2, true, true, "/bbs/dump", 3},
      {"unknown tag", "OTHER", "All", 2, true, true, "/bbs/dump", 3},
      {"unknown tag without a dump area", "OTHER", "All", 2, false, true, "", kUntouched},
      {"area of a board not in the list", "GHOST", "All", 2, true, true, "", kUntouched},
      {"netmail to a user", "", "John Doe", 2, true, true, "/bbs/net", 2},
      {"netmail to a user, no EMAIL board", "", "John Doe", 0, true, true, "/bbs/dump", 3},
      {"netmail to a user in another case", "", "JOHN DOE", 2, true, true, "/bbs/dump", 3},
      {"netmail to a stranger", "", "Nobody", 2, true, true, "/bbs/dump", 3},
      {"netmail to a stranger without a dump area", "", "Nobody", 2, false, true, "", kUntouched},
      {"netmail to a user, EMAIL board not in the list", "", "John Doe", 9, true, true, "",
       kUntouched},
      {"netmail without a user file", "", "John Doe", 2, true, false, "/bbs/dump", 3},
  };
  for (const AreaCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    testing::FakeServices fake;
    platform::HostFileSystem ctxFiles;
    RunContext ctx(fake, ctxFiles);
    SetupConfig& cfg = ctx.cfg;
    cfg.usersDir = dir.path() + "/";
    if (c.usersFile)
      testing::WriteFile(dir / "users.bbs", testing::UserRecord({"Sysop", "x"}) +
                                                testing::UserRecord({"John Doe", "y"}));
    cfg.boardList = {{1, "/bbs/chat", {}},   {2, "/bbs/net", {}},    {3, "/bbs/dump", {}},
                     {4, "/bbs/second", {}}, {4, "/bbs/fourth", {}}};
    // TWICE names board 2 before board 1, so /bbs/net must win; GHOST names board 8, which
    // boardList lacks.
    cfg.areaTable = {{"CHAT", 1}, {"TWICE", 2}, {"DUMP", 3}, {"TWICE", 1}, {"GHOST", 8},
                     {"SECOND", 4}};
    // This is an index into areaTable counted from 0, not a board number: entry 2 is DUMP, which
    // names board 3, hence /bbs/dump.
    if (c.dumpArea) cfg.dumpArea = 2;
    cfg.emailBoard = c.emailBoard;

    uint16_t board = kUntouched;
    EXPECT_EQ(ResolveAreaFile(ctx, c.tag, c.to, board), c.stem);
    EXPECT_EQ(board, c.board);
    // The line is logged even when no board was found, with nothing after the colon and space.
    EXPECT_EQ(fake.screen, "    Area filename: " + c.stem + "\r\n");
  }
}

}  // namespace
}  // namespace tarnwick::bbs
