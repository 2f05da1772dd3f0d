// The packer user through whole `tarnwick P` and `tarnwick U` runs: found
// through users.ptr, found by the scan of users.bbs, or created with a zero
// pointer in every board; the record locks of `L` against another holder;
// and `tarnwick S`, which sets its pointers past every message.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bbsfiles/users.h"
#include "config/setup_reader.h"
#include "formats/imported_lines.h"
#include "platform/files.h"
#include "support/bbs_tree.h"
#include "support/fixtures.h"
#include "support/in_process.h"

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

TEST(PackerUser, TheIndexedRecordOfThePackersNameIsTakenWhateverItsPassword) {
  // users.ptr names record 2. With the packer's very name there, the record
  // is the packer's whose password the sysop has changed since: the run
  // goes on as that user (nothing is sent again) and the record takes the
  // new password. A record of another name (a stale index) is never taken.
  struct Case {
    const char* what;
    std::string name;  // of record 2
    bool taken;
  } cases[] = {
      {"the packer's name, another password", "Tarnwick", true},
      {"the name in other capitals", "TARNWICK", false},
      {"another user's name: a stale index", "Bob Smith", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Site s({"LOGFILE", "AREA 2 FIDO_CHAT 250/20"});
    const TestBoard& chat = s.tree.boards[1];
    s.tree.AddMessage(chat, TestHeader{}, {"an old message"});
    s.tree.SetPointer(chat, 2, 1);
    const std::string old = PatternedUser(c.name, "oldpass", 9);
    s.WriteUsers({UserRecord({"Sysop", "root"}), UserRecord({"Bob", "bob"}), old});
    s.WriteIndex({{1, "BOB"}, {0, "SYSOP"}, {2, "TARNWICK"}});
    RunResult r = s.tree.Run({"P"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const std::string changed =
        "  User 2 (Tarnwick) has another password than USER_PW; it takes the new one.";
    EXPECT_EQ(ContainsRun(Lines(r.out), {changed, s.FoundLine(), "Proceeding as User 2."}),
              c.taken)
        << r.out;
    EXPECT_EQ(r.out.find("cannot find") == std::string::npos, c.taken) << r.out;
    EXPECT_EQ(s.UserCount(), c.taken ? 3u : 4u);
    // Neither password is shown or logged.
    const std::string log = ReadFile(s.tree.Path("tarnwick.log"));
    for (const char* password : {"oldpass", "secret"}) {
      EXPECT_EQ(r.out.find(password), std::string::npos) << password;
      EXPECT_EQ(log.find(password), std::string::npos) << password;
    }
    if (c.taken) {
      // The new password and the stamp; every other byte as it was.
      std::string after = s.UserAt(2);
      EXPECT_EQ(after.substr(69, 15), Counted("secret", 14));
      for (std::size_t i = 0; i < kUser; ++i) {
        bool changes = (i >= 69 && i < 102) || i == 129 || i == 130 || i == 140 || i == 141;
        if (!changes) {
          EXPECT_EQ(after[i], old[i]) << "byte " << i;
        }
      }
      // The old message stays at home; the pointer stays past it.
      EXPECT_FALSE(PathExists(s.tree.Path("out/00FA0014.out")));
      EXPECT_EQ(s.tree.Pointer(chat, 2), 1);
    } else {
      EXPECT_EQ(LastLogLine(r), "Proceeding as User 3.");
      EXPECT_EQ(s.UserAt(2), old);
    }
    // The next run finds the packer by its password, with no word about it.
    RunResult again = s.tree.Run({"P"});
    EXPECT_EQ(again.out.find("another password"), std::string::npos) << again.out;
    EXPECT_EQ(LastLogLine(again), c.taken ? "Proceeding as User 2." : "Proceeding as User 3.");
    EXPECT_EQ(s.UserCount(), c.taken ? 3u : 4u);
  }
}

TEST(PackerUser, ASetupThatNamesTheSysopCreatesThePackerOnce) {
  // USER_NAME and USER_PW those of user 0, the sysop: record 0 is passed
  // over, the packer is created once, and later runs find it behind record
  // 0, through the index or without it.
  for (bool withIndex : {false, true}) {
    SCOPED_TRACE(withIndex ? "with users.ptr" : "without users.ptr");
    Site s({"AREA 2 FIDO_CHAT 250/20"});
    const TestBoard& chat = s.tree.boards[1];
    s.tree.AddMessage(chat, TestHeader{}, {"hello"});
    const std::string sysop = UserRecord({"Tarnwick", "secret", 5});
    s.WriteUsers({sysop, UserRecord({"Bob", "bob"})});
    if (withIndex) s.WriteIndex({{1, "BOB"}, {0, "TARNWICK"}});
    RunResult first = s.tree.Run({"P"});
    EXPECT_EQ(first.exitCode, 0) << first.out;
    EXPECT_EQ(LastLogLine(first), "Proceeding as User 2.");
    EXPECT_TRUE(PathExists(s.tree.Path("out/00FA0014.out")));  // the new user's first pack
    for (int run = 0; run < 2; ++run) {
      std::remove(s.tree.Path("out/00FA0014.out").c_str());
      RunResult again = s.tree.Run({"P"});
      EXPECT_EQ(again.exitCode, 0) << again.out;
      EXPECT_EQ(again.out.find("cannot find"), std::string::npos) << again.out;
      EXPECT_EQ(LastLogLine(again), "Proceeding as User 2.");
      EXPECT_FALSE(PathExists(s.tree.Path("out/00FA0014.out"))) << "sent again";
    }
    EXPECT_EQ(s.UserCount(), 3u);
    EXPECT_EQ(s.UserAt(0), sysop);
    EXPECT_EQ(s.tree.Pointer(chat, 2), 1);
  }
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


// The names of the files in a directory.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A BBS with years of mail: messages on the netmail board, an echo board
// linked to 250/20 and a board that no AREA line names, the sysop alone in
// users.bbs; and a board whose pointer file is missing.
struct OldBbs : Site {
  TestBoard files, broken;
  OldBbs() : Site({"LOGFILE", "EMAIL 1", "AREA 2 FIDO_CHAT 250/20"}) {
    files = tree.AddBoard(3, "files");
    broken = tree.AddBoard(4, "broken");
    tree.WriteBoardList();
    std::remove((broken.stem + ".ptr").c_str());
    const TestBoard& netmail = tree.boards[0];
    const TestBoard& chat = tree.boards[1];
    for (int i = 0; i < 2; ++i) tree.AddMessage(netmail, Mail("TO: 250/30"), {"TO: 250/30", "hi"});
    for (int i = 0; i < 3; ++i) tree.AddMessage(chat, Mail("All"), {"old news"});
    tree.AddMessage(files, Mail("All"), {"a file"});
    WriteUsers({UserRecord({"Sysop", "root"})});
  }
  static TestHeader Mail(const std::string& to) {
    TestHeader h;
    h.from = "SYSOP";
    h.to = to;
    h.subject = "Old";
    return h;
  }
};

TEST(PackerPointers, AFirstInstallWithSSendsNothingOld) {
  OldBbs s;
  const TestBoard &netmail = s.tree.boards[0], &chat = s.tree.boards[1];
  RunResult r = s.tree.Run({"S"});
  // The board that does not open keeps its pointer: the run fails.
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.err.find("  Error   2 opening " + s.broken.stem + ".ptr as input\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(ContainsRun(Lines(r.out),
                          {"  Will create new user Tarnwick as current user number   1.",
                           "  Updating message pointers...",
                           "  Error   2 opening " + s.broken.stem + ".ptr as input", s.FoundLine(),
                           "Proceeding as User 1.", "Setting Message Pointers to the End",
                           "  Proceeding to message file " + netmail.stem,
                           "  Message pointer set to 2",
                           "  Proceeding to message file " + chat.stem,
                           "  Message pointer set to 3",
                           "  Proceeding to message file " + s.files.stem,
                           "  Message pointer set to 1",
                           "  Proceeding to message file " + s.broken.stem,
                           "  Error   2 opening " + s.broken.stem + ".ptr as input",
                           "Message Pointers Set.", ""}))
      << r.out;
  EXPECT_EQ(s.UserCount(), 2u);
  EXPECT_EQ(s.tree.Pointer(netmail, 1), 2);
  EXPECT_EQ(s.tree.Pointer(chat, 1), 3);
  EXPECT_EQ(s.tree.Pointer(s.files, 1), 1);
  // The log has the lines too.
  EXPECT_NE(ReadFile(s.tree.Path("tarnwick.log")).find("  Message pointer set to 3\r\n"),
            std::string::npos);
  // Nothing was packed, and the next pack run sends nothing old.
  EXPECT_TRUE(FilesIn(s.tree.Path("out")).empty());
  RunResult pack = s.tree.Run({"P"});
  EXPECT_EQ(pack.exitCode, 0) << pack.out;
  EXPECT_EQ(LastLogLine(pack), "Proceeding as User 1.");
  EXPECT_TRUE(FilesIn(s.tree.Path("out")).empty()) << pack.out;
  // A message written afterwards goes out alone.
  s.tree.AddMessage(chat, OldBbs::Mail("All"), {"new"});
  pack = s.tree.Run({"P"});
  EXPECT_EQ(pack.exitCode, 0) << pack.out;
  EXPECT_EQ(FilesIn(s.tree.Path("out")), std::vector<std::string>{"00FA0014.out"});
  ParsedPacket p = ParsePacket(ReadFile(s.tree.Path("out/00FA0014.out")));
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_NE(p.messages[0].text.find("new"), std::string::npos);
}

TEST(PackerPointers, SMovesAnExistingPackersPointersAndCreatesNoUser) {
  for (auto args : {std::vector<std::string>{"S"}, std::vector<std::string>{"-s", "/L"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    OldBbs s;
    const TestBoard &netmail = s.tree.boards[0], &chat = s.tree.boards[1], &files = s.files;
    s.WriteUsers({UserRecord({"Sysop", "root"}), UserRecord({"Bob", "bob"}),
                  UserRecord({"Tarnwick", "secret", 7})});
    for (const TestBoard* b : {&netmail, &chat, &files}) {
      s.tree.SetPointer(*b, 1, 1);  // Bob's
      s.tree.SetPointer(*b, 2, 0);
    }
    RunResult r = s.tree.Run(args);
    EXPECT_EQ(r.exitCode, 1) << r.out;  // the broken board keeps its pointer
    EXPECT_EQ(r.out.find("Will create"), std::string::npos) << r.out;
    EXPECT_TRUE(ContainsRun(Lines(r.out), {"Proceeding as User 2.",
                                           "Setting Message Pointers to the End"}))
        << r.out;
    EXPECT_EQ(s.UserCount(), 3u);
    EXPECT_EQ(WordAt(s.UserAt(2), 129), 8);  // the run counts as one
    EXPECT_EQ(s.tree.Pointer(netmail, 2), 2);
    EXPECT_EQ(s.tree.Pointer(chat, 2), 3);
    EXPECT_EQ(s.tree.Pointer(s.files, 2), 1);
    for (const TestBoard* b : {&netmail, &chat, &files}) EXPECT_EQ(s.tree.Pointer(*b, 1), 1);
    RunResult pack = s.tree.Run({"P"});
    EXPECT_EQ(pack.exitCode, 0) << pack.out;
    EXPECT_TRUE(FilesIn(s.tree.Path("out")).empty()) << pack.out;
  }
}

TEST(PackerPointers, WithoutSANewPackerStillStartsAtZero) {
  OldBbs s;
  RunResult r = s.tree.Run({"P"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.find("Setting Message Pointers"), std::string::npos);
  // Every old message went out: the pointers passed them one by one.
  EXPECT_EQ(s.tree.Pointer(s.tree.boards[1], 1), 3);
  EXPECT_EQ(s.tree.Pointer(s.files, 1), 0);  // a board no AREA line packs
  EXPECT_EQ(FilesIn(s.tree.Path("out")), (std::vector<std::string>{"00FA0014.out", "00FA001E.out"}));
}

TEST(PackerPointers, ThePackerThatSCreatesHasItsPointersAtTheEndAtOnce) {
  // A run of mode S that ends right after it has created the packer (before
  // it sets the pointers again) leaves nothing old for the next pack run.
  OldBbs s;
  InProcessRun run;
  run.ctx.cfg.setupFileName = s.tree.Path("Tarnwick.cfg");
  run.ctx.cfg.pointersToEndMode = true;
  EXPECT_EQ(run.StopCode([&] {
              config::ReadSetupFile(run.ctx);
              EXPECT_EQ(bbs::FindPackerUser(run.ctx), 1);
            }),
            -1);
  EXPECT_EQ(s.tree.Pointer(s.tree.boards[0], 1), 2);
  EXPECT_EQ(s.tree.Pointer(s.tree.boards[1], 1), 3);
  EXPECT_EQ(s.tree.Pointer(s.files, 1), 1);
}

TEST(PackerPointers, ANewPackerSendsTheLocalMailItFindsAndNoneThatCameFromTheNetwork) {
  BbsTree tree;
  TestBoard chat = tree.AddBoard(1, "chat");
  tree.WriteBoardList();
  tree.WriteUsers({{"Sysop", "x"}});
  tree.WriteSetup({"AREA 1 FIDO_CHAT 250/14"});
  TestHeader h;
  h.from = "SYSOP";
  h.to = "ALL";
  h.subject = "Local";
  tree.AddMessage(chat, h, {"written here"});
  // Stored by an earlier unpack run, in two parts.
  h.from = "JOHN DOE";
  h.subject = "Imported";
  tree.AddMessage(chat, h, {"ORIGIN:250/14 ", "from afar", formats::kContinuationNotice});
  TestHeader part = h;
  part.replyTo = 2;
  tree.AddMessage(chat, part, {"the rest"});
  std::string mes = ReadFile(chat.stem + ".mes");
  TestHeader first = ParseHeader(mes.substr(153, 153));
  first.nextReply = 3;
  mes.replace(153, 153, HeaderRecordBytes(first));
  WriteFile(chat.stem + ".mes", mes);
  h.from = "SYSOP";
  h.subject = "Local too";
  tree.AddMessage(chat, h, {"also written here"});

  RunResult r = tree.Run({"P"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out),
                          {"  4 message(s) on the boards wait for the new packer user: the pack run "
                           "sends those written on the BBS (run tarnwick S first to send none)"}))
      << r.out;
  EXPECT_TRUE(ContainsRun(Lines(r.out), {"  2 message(s) that came from the network passed over"}))
      << r.out;
  ParsedPacket p = ParsePacket(ReadFile(tree.Path("out/00FA000E.out")));
  ASSERT_EQ(p.messages.size(), 2u);
  EXPECT_EQ(p.messages[0].subject, "Local");
  EXPECT_EQ(p.messages[1].subject, "Local too");
  EXPECT_EQ(tree.Pointer(chat, 1), 4);
}

}  // namespace
}  // namespace tarnwick::testing
