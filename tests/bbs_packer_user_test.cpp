// The packer user through whole `tarnwick P` and `tarnwick U` runs: found
// through users.ptr, found by the scan of users.bbs, or created with a zero
// pointer in every board; and the record locks of `L` against another holder.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "support/bbs_tree.h"
#include "support/fixtures.h"

namespace tarnwick::testing {
namespace {

constexpr std::size_t kUser = 184;

std::string Word(uint16_t v) {
  std::string s;
  AppendWord(s, v);
  return s;
}

uint16_t WordAt(const std::string& b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

// True when the text is a stamp of the form MM/DD/YY HH:MM:SS.
bool IsStamp(const std::string& s) {
  const std::string form = "00/00/00 00:00:00";
  if (s.size() != form.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool digit = s[i] >= '0' && s[i] <= '9';
    if (form[i] == '0' ? !digit : s[i] != form[i]) return false;
  }
  return true;
}

// A record whose every byte is set, so that bytes the run must keep show.
std::string PatternedUser(const std::string& name, const std::string& password, uint16_t usage) {
  std::string r(kUser, '\0');
  for (std::size_t i = 0; i < kUser; ++i) r[i] = static_cast<char>(0x40 + i % 50);
  r.replace(0, 38, Counted(name, 37));
  r.replace(69, 15, Counted(password, 14));
  r.replace(84, 18, Counted("01/01/80 00:00:00", 17));
  r.replace(129, 2, Word(usage));
  return r;
}

// A BBS tree with the packer's setup and helpers for its user file.
struct Site {
  BbsTree tree;
  std::string usersPath = tree.Path("bbs/users.bbs");

  // Two boards and a setup file with the extra lines.
  explicit Site(const std::vector<std::string>& extra = {}) {
    tree.AddBoard(1, "netmail");
    tree.AddBoard(2, "chat");
    tree.WriteBoardList();
    tree.WriteSetup(extra);
  }
  void WriteUsers(const std::vector<std::string>& records) const {
    std::string all;
    for (const auto& r : records) all += r;
    WriteFile(usersPath, all);
  }
  void WriteIndex(const std::vector<std::pair<uint16_t, std::string>>& entries) const {
    std::string ptr;
    for (const auto& [number, name] : entries) ptr += UserIndexEntry(number, name);
    WriteFile(tree.Path("bbs/Users.ptr"), ptr);
  }
  std::string UserAt(std::size_t n) const { return ReadFile(usersPath).substr(n * kUser, kUser); }
  std::size_t UserCount() const { return ReadFile(usersPath).size() / kUser; }

  std::string FoundLine() const { return "  User file " + usersPath + " updated successfully."; }
  std::string NotFoundLine() const { return "ERROR: cannot find Tarnwick in " + usersPath + "!"; }
};

// The two log lines that close the search for the packer user.
std::vector<std::string> Closing(const std::string& usersPath, int number) {
  return {"  User file " + usersPath + " updated successfully.",
          "Proceeding as User " + std::to_string(number) + "."};
}

// The last line before the run's closing memory line and "Tarnwick Done.".
// The line that closes the packer user's search ("Proceeding as User N.").
std::string LastLogLine(const RunResult& r) {
  std::vector<std::string> lines = Lines(r.out);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->rfind("Proceeding as User", 0) == 0) return *it;
  return {};
}

TEST(PackerUser, AnIndexedRecordWithAnotherPasswordIsNeverTakenOver) {
  // users.ptr names record 2, a BBS user who shares the packer's name but
  // not its password: that user's record stays as it is and the packer is
  // created, then found again by the next run.
  const std::string human = UserRecord({"Tarnwick", "theirs", 9});
  Site s({"LOGFILE"});
  s.WriteUsers({UserRecord({"Sysop", "root"}), UserRecord({"Bob", "bob"}), human});
  s.WriteIndex({{1, "BOB"}, {0, "SYSOP"}, {2, "TARNWICK"}});
  RunResult r = s.tree.Run({"P"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("ERROR: cannot find Tarnwick in "), std::string::npos) << r.out;
  EXPECT_EQ(LastLogLine(r), "Proceeding as User 3.");
  ASSERT_EQ(s.UserCount(), 4u);
  EXPECT_EQ(s.UserAt(2), human);
  RunResult again = s.tree.Run({"P"});
  EXPECT_EQ(LastLogLine(again), "Proceeding as User 3.");
  EXPECT_EQ(s.UserCount(), 4u);
  EXPECT_EQ(s.UserAt(2), human);
}

TEST(PackerUser, FoundThroughTheIndexStartsTheScanAtTheIndexedRecord) {
  const std::string sysop = UserRecord({"Sysop", "root"});
  const std::string bob = UserRecord({"Bob", "bob"});
  struct Case {
    const char* what;
    std::vector<std::string> users;
    uint16_t indexed;
    int proceeding;
  } cases[] = {
      // Record 1 matches too, but the scan starts at the indexed record 3.
      {"indexed record matches",
       {sysop, UserRecord({"Tarnwick", "secret"}), bob, UserRecord({"Tarnwick", "secret"})}, 3, 3},
      {"a later record matches",
       {sysop, bob, UserRecord({"Tarnwick", "other"}), UserRecord({"Tarnwick", "secret"})}, 2, 3},
      // The indexed record has another password; a record before it matches.
      {"an earlier record matches",
       {sysop, UserRecord({"Tarnwick", "secret"}), UserRecord({"Tarnwick", "other"})}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Site s({"LOGFILE"});
    s.WriteUsers(c.users);
    s.WriteIndex({{1, "BOB"}, {0, "SYSOP"}, {c.indexed, "TARNWICK"}});

    RunResult r = s.tree.Run({"P"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // Three entries: the first step is 0, so the second probe repeats the first.
    EXPECT_NE(r.out.find("Searching for packer user record\r\nUser # 1\rUser # 1\rUser # 2\r\n"
                         "User Name Found\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(ContainsRun(Lines(r.out), Closing(s.usersPath, c.proceeding))) << r.out;
    EXPECT_EQ(LastLogLine(r), "Proceeding as User " + std::to_string(c.proceeding) + ".");
    EXPECT_EQ(r.out.find("cannot find"), std::string::npos);

    // Only the packer's record changed.
    EXPECT_EQ(s.UserCount(), c.users.size());
    for (std::size_t i = 0; i < c.users.size(); ++i)
      if (i != static_cast<std::size_t>(c.proceeding)) {
        EXPECT_EQ(s.UserAt(i), c.users[i]) << i;
      }
    EXPECT_EQ(WordAt(s.UserAt(c.proceeding), 129), 1);

    // The progress of the search stays on the screen; the log has the lines.
    std::string log = ReadFile(s.tree.Path("tarnwick.log"));
    EXPECT_EQ(log.find("User #"), std::string::npos);
    EXPECT_EQ(log.find("Searching"), std::string::npos);
    EXPECT_NE(log.find("Proceeding as User " + std::to_string(c.proceeding) + ".\r\n"),
              std::string::npos);
  }
}

TEST(PackerUser, FoundByTheScanStampsTheRecordAndKeepsEveryOtherByte) {
  for (bool countUsage : {true, false}) {
    SCOPED_TRACE(countUsage);
    Site s(countUsage ? std::vector<std::string>{} : std::vector<std::string>{"NO_USAGECOUNT"});
    std::string packer = PatternedUser("Tarnwick", "secret", 41);
    s.WriteUsers({UserRecord({"Sysop", "root"}), UserRecord({"Bob", "bob"}), packer});

    RunResult r = s.tree.Run({countUsage ? "U" : "P"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(ContainsRun(Lines(r.out), {"Searching for packer user record", s.FoundLine(),
                                           "Proceeding as User 2."}))
        << r.out;

    std::string after = s.UserAt(2);
    EXPECT_EQ(static_cast<uint8_t>(after[84]), 17);
    EXPECT_TRUE(IsStamp(after.substr(85, 17))) << after.substr(85, 17);
    EXPECT_EQ(WordAt(after, 129), countUsage ? 42 : 41);
    EXPECT_EQ(after[140], '\0');
    EXPECT_EQ(after[141], '\0');
    for (std::size_t i = 0; i < kUser; ++i) {
      bool changes = (i >= 84 && i < 102) || i == 129 || i == 130 || i == 140 || i == 141;
      if (!changes) {
        EXPECT_EQ(after[i], packer[i]) << "byte " << i;
      }
    }
    // No pointer is written for a user that exists.
    for (const auto& b : s.tree.boards) EXPECT_EQ(ReadFile(b.stem + ".ptr"), "");
  }
}

TEST(PackerUser, CreatedWithTheStartValuesAndAZeroPointerInEveryBoard) {
  Site s;
  const TestBoard missing = s.tree.AddBoard(3, "broken");
  const TestBoard b = s.tree.AddBoard(4, "after");
  const TestBoard a = s.tree.boards[0];
  s.tree.WriteBoardList();
  ASSERT_EQ(std::remove((missing.stem + ".ptr").c_str()), 0);
  for (uint16_t u = 0; u < 10; ++u) s.tree.SetPointer(a, u, static_cast<uint16_t>(50 + u));
  std::vector<std::string> users;
  for (int i = 0; i < 7; ++i) users.push_back(UserRecord({"User " + std::to_string(i), "x"}));
  users[3] = UserRecord({"Tarnwick", "wrong"});  // the right name alone is not the packer
  s.WriteUsers(users);

  RunResult r = s.tree.Run({"P"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out),
                          {"Searching for packer user record", s.NotFoundLine(),
                           "  Will create new user Tarnwick as current user number   7.",
                           "  Updating message pointers...",
                           "  Error   2 opening " + missing.stem + ".ptr as input", s.FoundLine(),
                           "Proceeding as User 7."}))
      << r.out;

  // The new record: the table's start values, the stamp and one use.
  ASSERT_EQ(s.UserCount(), 8u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(s.UserAt(i), users[i]);
  std::string rec = s.UserAt(7);
  std::string want(kUser, '\0');
  want.replace(0, 38, Counted("Tarnwick", 37));
  want.replace(38, 31, Counted("Quorb FIDO Netmail Packer", 30));
  want.replace(69, 15, Counted("secret", 14));
  want.replace(84, 18, rec.substr(84, 18));
  want.replace(119, 2, Word(100));
  want.replace(129, 2, Word(1));
  want.replace(133, 2, Word(1));
  want.replace(135, 2, Word(1));
  want.replace(137, 2, Word(1));
  want[139] = 1;
  want[142] = 1;
  want.replace(144, 2, Word(1));
  EXPECT_EQ(rec, want);
  EXPECT_EQ(static_cast<uint8_t>(rec[84]), 17);
  EXPECT_TRUE(IsStamp(rec.substr(85, 17)));

  // A zero pointer for user 7 in every board that opens; others untouched.
  for (uint16_t u = 0; u < 10; ++u) EXPECT_EQ(s.tree.Pointer(a, u), u == 7 ? 0 : 50 + u) << u;
  EXPECT_EQ(ReadFile(b.stem + ".ptr"), std::string(16, '\0'));
  EXPECT_FALSE(PathExists(missing.stem + ".ptr"));

  // The next run finds the new record by the scan.
  RunResult again = s.tree.Run({"U"});
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_EQ(again.out.find("cannot find"), std::string::npos) << again.out;
  // The unpack run logs its own lines after it.
  EXPECT_TRUE(ContainsRun(Lines(again.out), {"Proceeding as User 7.", "  Buffer size = 65500 bytes."}))
      << again.out;
  EXPECT_EQ(s.UserCount(), 8u);
  EXPECT_EQ(WordAt(s.UserAt(7), 129), 2);
}

TEST(PackerUser, AMatchAtRecordZeroCountsAsNotFound) {
  Site s;
  const std::string zero = UserRecord({"Tarnwick", "secret"});
  s.WriteUsers({zero, UserRecord({"Bob", "bob"})});
  RunResult r = s.tree.Run({"P"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out),
                          {s.NotFoundLine(), "  Will create new user Tarnwick as current user number   2."}))
      << r.out;
  EXPECT_EQ(LastLogLine(r), "Proceeding as User 2.");
  EXPECT_EQ(s.UserAt(0), zero);
  EXPECT_EQ(s.UserCount(), 3u);
  for (const auto& b : s.tree.boards) EXPECT_EQ(ReadFile(b.stem + ".ptr"), std::string(6, '\0'));
}

TEST(PackerUser, AnIndexListingMoreUsersThanTheFileHoldsIsIgnored) {
  Site s;
  s.WriteUsers({UserRecord({"Sysop", "root"}), UserRecord({"Tarnwick", "secret"})});
  // Were it used, the search would start past the end of users.bbs.
  s.WriteIndex({{0, "SYSOP"}, {5, "TARNWICK"}, {6, "ZED"}});
  RunResult r = s.tree.Run({"P"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.find("User #"), std::string::npos) << r.out;
  EXPECT_EQ(LastLogLine(r), "Proceeding as User 1.");
}

TEST(PackerUser, ALongUserNameFindsTheRecordItCreated) {
  const std::string name(40, 'P');
  Site s({"USER_NAME " + name});
  s.WriteUsers({UserRecord({"Sysop", "root"})});
  RunResult first = s.tree.Run({"P"});
  EXPECT_EQ(first.exitCode, 0) << first.out;
  EXPECT_TRUE(ContainsRun(Lines(first.out),
                          {"  Will create new user " + name + " as current user number   1."}))
      << first.out;
  EXPECT_EQ(s.UserAt(1).substr(0, 38), Counted(name, 37));

  RunResult second = s.tree.Run({"P"});
  EXPECT_EQ(second.exitCode, 0) << second.out;
  EXPECT_EQ(second.out.find("cannot find"), std::string::npos) << second.out;
  EXPECT_EQ(LastLogLine(second), "Proceeding as User 1.");
  EXPECT_EQ(s.UserCount(), 2u);
}

TEST(PackerUser, NoUserNumberBeyondSixteenBits) {
  Site s;
  WriteFile(s.usersPath, std::string(65536 * kUser, '\0'));
  RunResult r = s.tree.Run({"P"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out),
                          {s.NotFoundLine(), "ERROR: too many users in " + s.usersPath + "; Tarnwick Halts!"}))
      << r.out;
  EXPECT_EQ(ReadFile(s.usersPath).size(), 65536 * kUser);
  for (const auto& b : s.tree.boards) EXPECT_EQ(ReadFile(b.stem + ".ptr"), "");
}

TEST(PackerUser, AnEmptyUserFileEndsTheRunWithReadPastEnd) {
  Site s;
  s.WriteUsers({});
  RunResult r = s.tree.Run({"P"});
  EXPECT_EQ(r.exitCode, 100) << r.out;
  EXPECT_EQ(ReadFile(s.usersPath), "");
}

TEST(PackerUser, AMissingUserFileHaltsWithExitCodeOne) {
  Site s;
  RunResult r = s.tree.Run({"U"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  std::vector<std::string> lines = Lines(r.out);
  EXPECT_TRUE(ContainsRun(lines, {"Searching for packer user record",
                                  "Error opening " + s.usersPath + " as input; Tarnwick Halts!"}))
      << r.out;
  EXPECT_EQ(lines.back(), "Tarnwick Done.");
}

TEST(PackerUser, WithoutAPasswordTheUserFileIsNeverOpened) {
  Site s;
  s.tree.WriteSetupRaw(CrLf({"QUORB_DIR " + s.tree.Path("bbs"), "USERS_DIR " + s.tree.Path("bbs"),
                           "ORIGIN 250/1"}));
  for (const char* mode : {"P", "U"}) {
    RunResult r = s.tree.Run({mode});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("USER_PW"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Searching for packer user record"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("users.bbs"), std::string::npos) << r.out;
  }
  EXPECT_FALSE(PathExists(s.usersPath));
}

// A write lock held by this test process, as the BBS would hold one.
struct HeldLock {
  int fd = -1;
  HeldLock(const std::string& path, bool ofd, off_t offset, off_t length) {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    ok = fd >= 0 && ::fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &fl) == 0;
  }
  ~HeldLock() {
    if (fd >= 0) ::close(fd);
  }
  bool ok = false;
};

TEST(PackerUser, ARecordLockedByAnotherProcessStopsARunWithL) {
  struct Case {
    const char* what;
    bool ofd;     // an open-file-description lock, else a classic one
    bool create;  // the packer must be created: its pointer writes are locked
  } cases[] = {
      {"user record, OFD lock", true, false},
      {"user record, classic lock", false, false},
      {"pointer entry, OFD lock", true, true},
      {"pointer entry, classic lock", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Site s;
    std::vector<std::string> users = {UserRecord({"Sysop", "root"}), UserRecord({"Bob", "bob"})};
    if (!c.create) users.push_back(UserRecord({"Tarnwick", "secret"}));
    // The packer is user 2: its record in users.bbs, or its entry in the
    // pointer file of the second board, is held by another process.
    const std::string lockedFile = c.create ? s.tree.boards[1].stem + ".ptr" : s.usersPath;
    const off_t offset = c.create ? 2 * 2 : 2 * kUser;
    const off_t length = c.create ? 2 : kUser;

    s.WriteUsers(users);
    {
      HeldLock lock(lockedFile, c.ofd, offset, length);
      ASSERT_TRUE(lock.ok);
      auto start = std::chrono::steady_clock::now();
      RunResult r = s.tree.Run({"P", "L"});
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_NE(r.out.find("\r\nLocking Error..Alert sysop!\r\nTarnwick Done.\r\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(r.out.find("Proceeding as User"), std::string::npos) << r.out;
      // Guards against a lock call that waits for the holder: the refusal
      // comes after the retries of about a second.
      EXPECT_LT(took.count(), 20.0);
    }
    if (!c.create) {
      EXPECT_EQ(s.UserAt(2), users[2]);  // the record was not written
    }

    // Without the other holder the same run locks and succeeds.
    s.WriteUsers(users);
    RunResult locked = s.tree.Run({"P", "L"});
    EXPECT_EQ(locked.exitCode, 0) << locked.out;
    EXPECT_EQ(LastLogLine(locked), "Proceeding as User 2.");

    // Without L it succeeds while the other holder keeps its lock.
    s.WriteUsers(users);
    HeldLock lock(lockedFile, c.ofd, offset, length);
    ASSERT_TRUE(lock.ok);
    RunResult unlocked = s.tree.Run({"P"});
    EXPECT_EQ(unlocked.exitCode, 0) << unlocked.out;
    EXPECT_EQ(LastLogLine(unlocked), "Proceeding as User 2.");
  }
}

}  // namespace
}  // namespace tarnwick::testing
