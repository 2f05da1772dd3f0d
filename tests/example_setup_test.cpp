// The example setup file that `make install` puts beside the documentation:
// it names every keyword, fits the 80 characters of a setup line, and is a
// working setup once its paths exist and USER_PW is set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/setup_keywords.h"
#include "support/bbs_tree.h"
#include "support/fixtures.h"

namespace tarnwick::testing {
namespace {

const std::string kExample = std::string(TARNWICK_SOURCE_DIR) + "/examples/Tarnwick.cfg.example";

// The lines of the example, split at LF.
std::vector<std::string> ExampleLines() {
  std::string text = ReadFile(kExample);
  EXPECT_FALSE(text.empty()) << kExample;
  return LfLines(text);
}

// The first word of a line, after a "; " that comments a keyword out.
std::string KeywordOf(const std::string& line) {
  std::string rest = line.rfind("; ", 0) == 0 ? line.substr(2) : line;
  return rest.substr(0, rest.find(' '));
}

TEST(ExampleSetup, NamesEveryKeywordInLinesThatAreReadWhole) {
  std::vector<std::string> lines = ExampleLines();
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  }
  for (const config::SetupKeywordEntry& entry : config::kSetupKeywords) {
    bool named = false;
    for (const std::string& line : lines) named = named || KeywordOf(line) == entry.name;
    EXPECT_TRUE(named) << entry.name;
  }
}

TEST(ExampleSetup, IsAWorkingSetupOnceItsPathsExistAndAPasswordIsSet) {
  TempDir dir;
  // The example's /srv/ paths, under the test's directory.
  std::string text;
  for (std::string line : ExampleLines()) {
    for (std::size_t at = line.find(" /srv/"); at != std::string::npos;
         at = line.find(" /srv/", at + 1))
      line.replace(at + 1, 5, dir / "srv/");
    if (line.rfind("; USER_PW ", 0) == 0) line = "USER_PW secret";
    EXPECT_LE(line.size(), 80u) << line;
    text += line + "\n";
  }
  WriteFile(dir / "Tarnwick.cfg", text);
  MakeDirs(dir / "srv/fido/in");
  MakeDirs(dir / "srv/fido/out");
  std::vector<std::string> boards;
  for (int board : {1, 2, 3, 9}) {
    const std::string stem = dir / ("srv/bbs/msg/b" + std::to_string(board));
    for (const char* extension : {".lin", ".mes", ".ptr"}) WriteFile(stem + extension, "");
    boards.push_back(std::to_string(board) + ",X,Board " + std::to_string(board) + "," + stem);
  }
  WriteFile(dir / "srv/bbs/quorblst.bbs", CrLf(boards));
  WriteFile(dir / "srv/bbs/startup.bbs", CrLf({"MESSAGE LINES 40"}));
  WriteFile(dir / "srv/bbs/users.bbs", UserRecord({"Sysop", "root"}));

  RunResult check = RunTarnwick(dir.path(), {"C"});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  EXPECT_EQ(check.out.find("  **  "), std::string::npos) << check.out;
  RunResult start = RunTarnwick(dir.path(), {"S"});
  EXPECT_EQ(start.exitCode, 0) << start.out;
  EXPECT_NE(start.out.find("Proceeding as User 1."), std::string::npos) << start.out;
  RunResult run = RunTarnwick(dir.path(), {"P", "U"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
}

}  // namespace
}  // namespace tarnwick::testing
