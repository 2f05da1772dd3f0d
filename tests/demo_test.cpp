// The demo of `make demo`, run as a newcomer runs it, into a temporary
// directory instead of build/demo.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bbs_tree.h"

namespace tarnwick::testing {
namespace {

RunResult RunDemo(const std::string& demoDir) {
  std::string build = std::filesystem::path(TARNWICK_BINARY).parent_path().string();
  return RunProgram(TARNWICK_SOURCE_DIR, "/bin/sh", {"demo/run-demo.sh", build, demoDir});
}

TEST(Demo, ShowsTheInboundMailAndRunsCheckUnpackAndPack) {
  TempDir dir;
  RunResult r = RunDemo(dir / "demo");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> lines = LfLines(r.out);
  EXPECT_TRUE(
      ContainsRun(lines, {"$ tarnwick-dump fido/in/0a1b0001.pkt fido/in/0a1b0002.pkt",
                          "packet: fido/in/0a1b0001.pkt", "  orig: 250/14", "  dest: 250/1"}))
      << r.out;
  EXPECT_TRUE(ContainsRun(lines, {"end of packet: 3 messages"})) << r.out;
  for (const char* run : {"$ tarnwick C", "$ tarnwick U", "$ tarnwick P"})
    EXPECT_TRUE(ContainsRun(lines, {run})) << run;
  // The setup file is shown, its password masked.
  EXPECT_TRUE(ContainsRun(lines, {"USER_PW ********"})) << r.out;
  EXPECT_EQ(r.out.find("demo-pw"), std::string::npos);
}

TEST(Demo, FilesTheInboundMailWhereItBelongs) {
  TempDir dir;
  RunResult r = RunDemo(dir / "demo");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> lines = LfLines(r.out);
  // Echomail on its area's board, netmail for a user on the EMAIL board, the
  // unknown area and the netmail for nobody on the DUMP board.
  EXPECT_TRUE(ContainsRun(lines, {"board: bbs/msg/chat", "  messages: 2"})) << r.out;
  EXPECT_TRUE(ContainsRun(lines, {"board: bbs/msg/netmail", "  messages: 1", "  line records: 7",
                                  "  pointer records: 3", "message 1:", "  from: JOHN DOE",
                                  "  to: JANE SMITH", "  subject: Your parcel"}))
      << r.out;
  EXPECT_TRUE(ContainsRun(lines, {"board: bbs/msg/dump", "  messages: 2"})) << r.out;
  EXPECT_TRUE(ContainsRun(lines, {"  to: NOBODY HERE", "  subject: Lost netmail"})) << r.out;
  // The imported mail stays out of the outbound packets.
  EXPECT_EQ(r.out.find("packet: fido/out/00FA0014.out"), std::string::npos) << r.out;
}

TEST(Demo, PacksTheMessageWrittenOnTheBbsForBothLinkedSystems) {
  TempDir dir;
  RunResult r = RunDemo(dir / "demo");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> lines = LfLines(r.out);
  for (const char* packet : {"fido/out/00FA000E.out", "fido/out/00FB0003.out"}) {
    SCOPED_TRACE(packet);
    EXPECT_TRUE(ContainsRun(lines, {std::string("packet: ") + packet, "  orig: 250/1"})) << r.out;
  }
  const auto area = std::find(lines.begin(), lines.end(), "  text: AREA:QUORB_SUPPORT");
  ASSERT_TRUE(area != lines.begin() && std::distance(area, lines.end()) >= 4) << r.out;
  ASSERT_EQ(area[-1], "  subject: Tips for new callers") << r.out;
  EXPECT_EQ(area[1].rfind("  text: ^AMSGID: 250/1 ", 0), 0u) << r.out;
  EXPECT_EQ(area[2], "  text: ^ACHRS: IBMPC 2") << r.out;
  EXPECT_EQ(area[3], "  text: Hello all,") << r.out;
  // One message in each packet: the one that begins with NOSEND stayed home.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "end of packet: 1 message"), 2) << r.out;
  // On the board the sent message is marked received.
  EXPECT_TRUE(ContainsRun(lines, {"  subject: Tips for new callers", "  date: 03/07/95",
                                  "  time: 21:15:30", "  private: no", "  received: yes"}))
      << r.out;
}

TEST(Demo, EveryRunStartsFromAFreshTree) {
  TempDir dir;
  std::string demo = dir / "demo";
  ASSERT_EQ(RunDemo(demo).exitCode, 0);
  WriteFile(demo + "/fido/in/zzzz0001.pkt", std::string(58, '\0') + std::string(2, '\0'));
  WriteFile(demo + "/stray.txt", "left from before");
  RunResult again = RunDemo(demo);
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_FALSE(PathExists(demo + "/stray.txt"));
  EXPECT_EQ(again.out.find("zzzz0001"), std::string::npos) << again.out;
}

TEST(Demo, LeavesADirectoryAloneThatIsNoDemoTree) {
  TempDir dir;
  std::string demo = dir / "demo";
  WriteFile(demo + "/precious.txt", "keep me");
  EXPECT_NE(RunDemo(demo).exitCode, 0);
  EXPECT_EQ(ReadFile(demo + "/precious.txt"), "keep me");
}

}  // namespace
}  // namespace tarnwick::testing
