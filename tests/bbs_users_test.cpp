// The user file in-process: the search by halving in users.ptr with its
// screen progress, the plain name lookup, and the date-time stamp.
#include <gtest/gtest.h>

#include "bbsfiles/users.h"
#include "platform/host_file_system.h"
#include "run/run_context.h"
#include "support/bbs_tree.h"
#include "support/fake_services.h"
#include "support/fixtures.h"

namespace tarnwick::bbs {
namespace {

using testing::FakeServices;

// ctx is built from fake and ctxFiles, so both must stay declared above it: members are
// constructed in order of declaration.
struct UsersFixture : ::testing::Test {
  testing::TempDir dir;
  FakeServices fake;
  platform::HostFileSystem ctxFiles;
  RunContext ctx{fake, ctxFiles};

  void SetUp() override { ctx.cfg.usersDir = dir.path() + "/"; }

  // users.bbs with `count` records named "User <n>".
  void WriteUserFile(std::size_t count) {
    std::string all;
    for (std::size_t i = 0; i < count; ++i) all += testing::UserRecord({"User " + std::to_string(i), "pw"});
    testing::WriteFile(dir / "users.bbs", all);
  }
  // USERS.PTR (any spelling is found) with the entries as given.
  void WriteIndex(const std::vector<std::pair<uint16_t, std::string>>& entries) {
    std::string ptr;
    for (const auto& [number, name] : entries) ptr += testing::UserIndexEntry(number, name);
    testing::WriteFile(dir / "USERS.PTR", ptr);
  }
};

// The entries are in name order, which halving needs, and the user numbers differ from the
// positions 0 to 4, so a search that returned a position would fail.
const std::vector<std::pair<uint16_t, std::string>> kFive = {
    {10, "ALPHA"}, {11, "BRAVO"}, {12, "CHARLIE"}, {13, "DELTA"}, {14, "ECHO"}};

// The screen shows entry positions, the result is the user number. A probe that misses ends with a
// bare carriage return, so the next one overwrites it. Delta starts at the middle entry 2, moves
// to 3 and returns 13. Case and outer blanks of the wanted name do not count, and a failed search
// returns 0.
TEST_F(UsersFixture, IndexSearchProbesByHalvingAndShowsItsProgress) {
  struct Case {
    std::string name;
    uint16_t number;
    std::string screen;
  } cases[] = {
      {"CHARLIE", 12, "User # 2\r\nUser Name Found\r\n"},
      {"Delta", 13, "User # 2\rUser # 3\r\nUser Name Found\r\n"},
      {"  echo ", 14, "User # 2\rUser # 3\rUser # 4\r\nUser Name Found\r\n"},
      {"alpha", 10, "User # 2\rUser # 1\rUser # 0\r\nUser Name Found\r\n"},
      // Reaching the last entry ends the search.
      {"ZULU", 0, "User # 2\rUser # 3\rUser # 4\r"},
      // Between two entries the probes swing until the fifteenth.
      {"BETA", 0,
       "User # 2\rUser # 1\rUser # 0\rUser # 1\rUser # 0\rUser # 1\rUser # 0\rUser # 1\r"
       "User # 0\rUser # 1\rUser # 0\rUser # 1\rUser # 0\rUser # 1\rUser # 0\r"},
  };
  WriteUserFile(15);
  WriteIndex(kFive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.screen.clear();
    EXPECT_EQ(FindUserIndex(ctx, c.name), c.number);
    EXPECT_EQ(fake.screen, c.screen);
  }
}

// The probe at position 3 accepts "delta  " for DELTA and prints the success line, yet the call
// returns 0 instead of 4. Callers must go by the number, not by the screen.
TEST_F(UsersFixture, IndexNameWithTrailingBlanksStopsTheSearchButGivesNoNumber) {
  WriteUserFile(5);
  WriteIndex({{1, "ALPHA"}, {2, "BRAVO"}, {3, "CHARLIE"}, {4, "delta  "}, {5, "ECHO"}});
  EXPECT_EQ(FindUserIndex(ctx, "DELTA"), 0);
  EXPECT_EQ(fake.screen, "User # 2\rUser # 3\r\nUser Name Found\r\n");
}

// An index with more entries than there are users is set aside before the first probe, which is
// why the screen stays empty. Equal counts are fine, as the one-entry test shows.
TEST_F(UsersFixture, IndexIsNotUsedWhenMissingEmptyOrLongerThanTheUserFile) {
  WriteUserFile(4);
  EXPECT_EQ(FindUserIndex(ctx, "ALPHA"), 0);  // no users.ptr
  WriteIndex({});
  EXPECT_EQ(FindUserIndex(ctx, "ALPHA"), 0);
  WriteIndex(kFive);  // five entries, four users
  EXPECT_EQ(FindUserIndex(ctx, "CHARLIE"), 0);
  EXPECT_EQ(fake.screen, "");
}

TEST_F(UsersFixture, OneEntryIndex) {
  WriteUserFile(1);
  WriteIndex({{7, "SYSOP"}});
  EXPECT_EQ(FindUserIndex(ctx, "sysop"), 7);
  EXPECT_EQ(fake.screen, "User # 0\r\nUser Name Found\r\n");
}

TEST_F(UsersFixture, UserExistsComparesTheWholeNameExactly) {
  std::string all;
  all += testing::UserRecord({"Sysop", "x"});
  all += testing::UserRecord({"John Doe", "x"});
  all += testing::UserRecord({std::string(37, 'L'), "x"});
  // A user past the first block of the scan.
  for (int i = 0; i < 5000; ++i) all += testing::UserRecord({"Filler", "x"});
  all += testing::UserRecord({"Last User", "x"});
  testing::WriteFile(dir / "users.bbs", all);

  struct Case {
    std::string name;
    bool exists;
  } cases[] = {
      {"John Doe", true},   {"JOHN DOE", false},           {"John Do", false},
      {"John Doe ", false}, {std::string(40, 'L'), true},  // cut to 37
      {"Last User", true},  {"", false},                   {"Sysop", true},
  };
  for (const Case& c : cases) EXPECT_EQ(UserExists(ctx, c.name), c.exists) << c.name;
  // The same answers from the run's table of names, read once.
  UserNames known;
  for (int pass = 0; pass < 2; ++pass)
    for (const Case& c : cases) EXPECT_EQ(UserExists(ctx, c.name, known), c.exists) << c.name;
  EXPECT_EQ(known.records, 5004u);
}

TEST_F(UsersFixture, TheTableOfNamesTakesTheUsersTheBbsAddsOrPurges) {
  std::string all = testing::UserRecord({"Sysop", "x"}) + testing::UserRecord({"John Doe", "x"});
  testing::WriteFile(dir / "users.bbs", all);
  UserNames known;
  EXPECT_TRUE(UserExists(ctx, "John Doe", known));
  EXPECT_FALSE(UserExists(ctx, "New Caller", known));
  // The BBS appends a new user while the run goes on.
  testing::WriteFile(dir / "users.bbs", all + testing::UserRecord({"New Caller", "x"}));
  EXPECT_TRUE(UserExists(ctx, "New Caller", known));
  // It purges its users: the file is read afresh.
  testing::WriteFile(dir / "users.bbs", testing::UserRecord({"Sysop", "x"}));
  EXPECT_FALSE(UserExists(ctx, "Someone Else", known));
  EXPECT_EQ(known.records, 1u);
}

TEST_F(UsersFixture, UserExistsIsFalseWithoutAUserFile) {
  EXPECT_FALSE(UserExists(ctx, "John Doe"));
  testing::WriteFile(dir / "users.bbs", "");
  EXPECT_FALSE(UserExists(ctx, "John Doe"));
  EXPECT_EQ(fake.screen, "");
}

TEST_F(UsersFixture, CurrentDateTimeIsTwoDigitFields) {
  EXPECT_EQ(CurrentDateTime(ctx), "03/07/95 14:05:09");
  fake.date = {2004, 12, 31};
  // The fourth time field, 99, does not appear in the stamp; 2004 gives 04 and hour 9 gives 09.
  fake.time = {9, 0, 7, 99};
  EXPECT_EQ(CurrentDateTime(ctx), "12/31/04 09:00:07");
}

}  // namespace
}  // namespace tarnwick::bbs
