#include "bbsfiles/users.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "bbsfiles/board.h"
#include "bbsfiles/run_lock.h"
#include "run/log.h"
#include "formats/state_records.h"
#include "formats/user_records.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "locking/locking.h"
#include "platform/dos_errors.h"
#include "platform/text.h"

namespace tarnwick::bbs {
namespace {

// The user file is read in blocks of this many records (about 750 KB), so a
// scan costs few reads however many users the BBS has.
constexpr uint64_t kBlockRecords = 4096;

// The highest user number: numbers are 16-bit in every pointer file.
constexpr uint64_t kLastUserNumber = 65535;

// The highest pointer: a pointer counts messages in 16 bits.
constexpr uint32_t kLastMessageNumber = 65535;

std::string UsersFileName(const RunContext& ctx) { return ctx.cfg.usersDir + "users.bbs"; }

// Number of whole records of `size` bytes in the open file.
uint64_t RecordCount(platform::File& f, std::size_t size) {
  uint64_t bytes = 0;
  CheckFileIo(platform::FileSize(f, bytes), f, "asking the size of");
  return bytes / size;
}

// -1, 0 or 1 as `a` sorts before, equal to or after `b`, byte by byte as
// unsigned values; a text that begins a longer one sorts first.
int CompareBytes(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// True when the stored name field at `rec` is exactly `name`.
bool NameIs(const uint8_t* rec, std::string_view name) {
  return formats::GetCounted(rec + formats::user::kName, formats::user::kNameCapacity) == name;
}

// Calls `visit(recordNumber, recordBytes)` for the records of the open user
// file from record `first` on, in order, read in large blocks, until it
// returns true or the last record has been visited. Returns whether it
// stopped on a record.
template <typename Visit>
bool ScanUsers(platform::File& f, uint64_t first, uint64_t count, Visit visit) {
  if (first >= count) return false;
  CheckFileIo(platform::Seek(f, first * formats::kUserRecordSize), f, "positioning");
  std::vector<uint8_t> block;
  for (uint64_t at = first; at < count;) {
    uint64_t take = std::min(kBlockRecords, count - at);
    block.resize(static_cast<std::size_t>(take * formats::kUserRecordSize));
    CheckFileIo(platform::ReadExact(f, block.data(), block.size()), f, "reading");
    for (uint64_t i = 0; i < take; ++i)
      if (visit(at + i, block.data() + i * formats::kUserRecordSize)) return true;
    at += take;
  }
  return false;
}

// The pointer that passes every message the board holds now.
uint16_t EndPointer(Board& board) {
  return static_cast<uint16_t>(std::min<uint32_t>(board.HeaderCount(), kLastMessageNumber));
}

// Gives the new packer user its pointer in every board that opens: 0, so
// that its first pack run sends every message, or, when the run sets the
// pointers to the end (mode S), past the last message, so that nothing old
// is ever sent, even when the run ends before it has set them again.
// Returns how many messages the boards hold before the new pointers.
uint64_t NewUserPointers(RunContext& ctx, uint16_t user) {
  uint64_t messages = 0;
  for (const BoardEntry& entry : ctx.cfg.boardList) {
    Board board;
    if (!board.Open(ctx, entry.areaFileName)) continue;
    const uint16_t end = EndPointer(board);
    messages += end;
    board.WritePointer(user, ctx.cfg.pointersToEndMode ? end : 0);
    board.Sync();
    board.Close();
  }
  return messages;
}

}  // namespace

void RequirePackerPassword(RunContext& ctx) {
  const auto& pw = ctx.cfg.packerPassword;
  if (pw && !pw->empty()) return;
  Halt(ctx, "  ERROR: No USER_PW password for the packer user in " + ctx.cfg.setupFileName +
                "; Tarnwick halts!");
}

namespace {

// The number of records of the open user file. A user file that ends
// inside a record is damaged: the packer user appended after it would
// overwrite that user's rest. One without a record has no sysop: not the
// BBS's user file. Either halts the run.
uint64_t UserRecordCount(RunContext& ctx, platform::File& users, const std::string& usersPath) {
  uint64_t bytes = 0;
  CheckFileIo(platform::FileSize(users, bytes), users, "asking the size of");
  const uint64_t count = bytes / formats::kUserRecordSize;
  if (bytes % formats::kUserRecordSize != 0)
    Halt(ctx, "  ERROR: " + usersPath + " ends inside a user record (" +
                  platform::NumberText(static_cast<int64_t>(bytes)) +
                  " bytes are no whole number of 184-byte records); Tarnwick halts!",
         platform::kReadPastEnd);
  if (count == 0)
    Halt(ctx, "  ERROR: " + usersPath + " holds no user; Tarnwick halts!", platform::kReadPastEnd);
  return count;
}

// The packer's record as the user file holds it, when it holds one.
struct PackerMatch {
  std::optional<uint64_t> number;
  formats::UserRecordBytes record{};
  bool passwordChanged = false;  // found by its name alone
};

// Searches the open user file of `count` records for the packer's record:
// from the record the index gives (`indexed`) on, the first with the
// packer's name and password.
PackerMatch FindPackerRecord(platform::File& users, uint64_t count, uint16_t indexed,
                             const std::string& name, const std::string& password) {
  PackerMatch match;
  auto visit = [&](uint64_t number, const uint8_t* rec) {
    // Record 0 is the sysop's and never the packer's (0 means "not found"):
    // it is passed over, so that a USER_NAME and USER_PW equal to the
    // sysop's still find the packer's own record behind it.
    if (number == 0) return false;
    if (!NameIs(rec, name) ||
        formats::GetCounted(rec + formats::user::kPassword, formats::user::kPasswordCapacity) != password)
      return false;
    match.number = number;
    std::copy_n(rec, formats::kUserRecordSize, match.record.begin());
    return true;
  };
  ScanUsers(users, indexed, count, visit);
  // An index entry whose record has another password (a stale index, or a
  // BBS user who shares the packer's name) may not be the packer: the
  // records before it are searched too.
  if (!match.number && indexed != 0) ScanUsers(users, 0, indexed, visit);
  // No record has the password, but the index names a record with the
  // packer's very name: the packer's own record, whose password the sysop
  // has changed in the setup file since. The run goes on with it (a new
  // user would send every message of every board again), and the record
  // takes the new password. A record of another name (a stale index) is
  // never taken.
  if (!match.number && indexed != 0) {
    formats::UserRecordBytes rec{};
    CheckFileIo(platform::ReadAt(users, uint64_t{indexed} * formats::kUserRecordSize, rec.data(),
                                 rec.size()),
                users, "reading");
    if (NameIs(rec.data(), name)) {
      match.number = indexed;
      match.record = rec;
      match.passwordChanged = true;
    }
  }
  return match;
}

// A new packer user `packer`: its record, and its pointer in every board.
formats::UserRecordBytes CreatePackerUser(RunContext& ctx, uint16_t packer,
                                          const std::string& name, const std::string& password) {
  const SetupConfig& cfg = ctx.cfg;
  LogLine(ctx, "  Will create new user " + cfg.packerUserName + " as current user number " +
                   platform::RightAligned(packer, 3) + ".");
  formats::UserRecordBytes record = formats::NewPackerUserRecord(name, password);
  LogLine(ctx, "  Updating message pointers...");
  const uint64_t waiting = NewUserPointers(ctx, packer);
  // Its pointers start at 0: the pack run sends every message written on
  // the BBS that it finds (never one that came from the network).
  if (!cfg.pointersToEndMode && waiting != 0)
    LogLine(ctx, "  " + platform::NumberText(static_cast<int64_t>(waiting)) +
                     " message(s) on the boards wait for the new packer user: the pack run "
                     "sends those written on the BBS (run tarnwick S first to send none)");
  return record;
}

// The packer's record stamped for this run: the time, the usage count and
// the two bytes every run clears; the new password when it was found by
// its name alone.
formats::UserRecordBytes StampPackerRecord(RunContext& ctx, uint16_t packer,
                                           const formats::UserRecordBytes& record,
                                           bool passwordChanged, const std::string& password) {
  const SetupConfig& cfg = ctx.cfg;
  formats::UserRecord u = formats::DecodeUser(record);
  if (passwordChanged) {
    // Neither password is ever shown or logged.
    LogLine(ctx, "  User " + platform::NumberText(packer) + " (" + cfg.packerUserName +
                     ") has another password than USER_PW; it takes the new one.");
    u.password = password;
  }
  u.lastOn = CurrentDateTime(ctx);
  if (cfg.countUsage) u.usageCount = static_cast<uint16_t>(u.usageCount + 1);
  u.byte140 = 0;
  u.byte141 = 0;
  return formats::EncodeUser(u);
}

// Writes the packer's record into the open user file, under its lock, and
// closes the file once it is on the disk.
void WritePackerRecord(RunContext& ctx, platform::File& users, const std::string& usersPath,
                       uint16_t packer, const formats::UserRecordBytes& record) {
  locking::RegionLock lock =
      locking::RegionLock::Record(ctx, users, packer, formats::kUserRecordSize);
  CheckFileIo(platform::WriteAt(users, uint64_t{packer} * formats::kUserRecordSize, record.data(),
                                record.size()),
              users, "writing");
  lock.Release();
  CheckFileIo(platform::Sync(users), users, "syncing");
  CheckIo(platform::Close(users), "closing " + usersPath);
}

}  // namespace

uint16_t FindPackerUser(RunContext& ctx) {
  const SetupConfig& cfg = ctx.cfg;
  // Never match or create a BBS user without a password.
  if (!cfg.packerPassword || cfg.packerPassword->empty()) RequirePackerPassword(ctx);
  const std::string& password = *cfg.packerPassword;
  // The name as the record stores it, so a long USER_NAME still matches
  // the record that an earlier run created.
  const std::string name = platform::Cap(cfg.packerUserName, formats::user::kNameCapacity);

  ScreenLine(ctx, "Searching for packer user record");
  const std::string usersPath = UsersFileName(ctx);
  platform::File users;
  if (platform::OpenReadWrite(ctx.disk, usersPath, users) != platform::kOk) {
    Halt(ctx, "Error opening " + usersPath + " as input; Tarnwick Halts!");
  }
  const uint64_t count = UserRecordCount(ctx, users, usersPath);

  // The index gives where to start; the scan from there takes the first
  // record with the packer's name and password.
  const uint16_t indexed = FindUserIndex(ctx, name);
  // The scan reads at least the record it starts at.
  if (indexed >= count)
    StopRun(platform::kReadPastEnd, FailureLine(platform::kReadPastEnd, "reading " + usersPath));
  const PackerMatch match = FindPackerRecord(users, count, indexed, name, password);
  if (!match.number)
    LogLine(ctx, "ERROR: cannot find " + cfg.packerUserName + " in " + usersPath + "!");
  const uint64_t number = match.number ? *match.number : count;  // appended when missing
  // A user beyond the 16-bit numbers would share its pointers with another.
  if (number > kLastUserNumber) {
    Halt(ctx, "ERROR: too many users in " + usersPath + "; Tarnwick Halts!");
  }
  const auto packer = static_cast<uint16_t>(number);
  const formats::UserRecordBytes found =
      match.number ? match.record : CreatePackerUser(ctx, packer, name, password);
  WritePackerRecord(ctx, users, usersPath, packer,
                    StampPackerRecord(ctx, packer, found, match.passwordChanged, password));

  LogLine(ctx, "  User file " + usersPath + " updated successfully.");
  LogLine(ctx, "Proceeding as User " + platform::NumberText(packer) + ".");
  return packer;
}

bool MovePackerPointersToEnd(RunContext& ctx) {
  LogLine(ctx, "Setting Message Pointers to the End");
  bool all = true;
  for (const BoardEntry& entry : ctx.cfg.boardList) {
    LogLine(ctx, "  Proceeding to message file " + entry.areaFileName);
    Board board;
    if (!board.Open(ctx, entry.areaFileName)) {
      // Its old messages would be sent by the next pack run.
      all = false;
      continue;
    }
    const uint16_t end = EndPointer(board);
    board.WritePointer(ctx.packerUserNumber, end);
    board.Sync();
    board.Close();
    LogLine(ctx, "  Message pointer set to " + platform::NumberText(end));
  }
  LogLine(ctx, "Message Pointers Set.");
  LogLine(ctx, "");
  return all;
}

uint16_t FindUserIndex(RunContext& ctx, std::string_view name) {
  const std::string target = platform::UpperCase(platform::Trim(name));
  const std::string indexPath = ctx.cfg.usersDir + "Users.ptr";
  if (!platform::FileExists(ctx.disk, indexPath)) return 0;
  platform::File index;
  CheckIo(platform::OpenReadOnly(ctx.disk, indexPath, index), "opening " + indexPath);
  const uint64_t size = RecordCount(index, formats::kUserIndexEntrySize);
  {
    // An index that lists more users than the user file holds is stale.
    platform::File users;
    CheckIo(platform::OpenReadOnly(ctx.disk, UsersFileName(ctx), users), "opening " + UsersFileName(ctx));
    if (RecordCount(users, formats::kUserRecordSize) < size) return 0;
  }
  if (size == 0) return 0;

  // The index is small (40 bytes a user): one read, then the probes.
  std::vector<uint8_t> entries(static_cast<std::size_t>(size * formats::kUserIndexEntrySize));
  CheckFileIo(platform::ReadExact(index, entries.data(), entries.size()), index, "reading");
  platform::Close(index);

  const auto last = static_cast<int64_t>(size) - 1;
  int64_t position = static_cast<int64_t>(size / 2);
  int64_t step = position / 2;
  int64_t lastRead = -1;
  formats::UserIndexEntry entry;
  bool found = false;
  for (int probes = 0; lastRead != last && !found && probes < 15; ++probes) {
    ScreenText(ctx, "User # " + platform::NumberText(position));
    lastRead = position;
    entry = formats::DecodeUserIndexEntry(entries.data() + position * formats::kUserIndexEntrySize);
    int order = CompareBytes(platform::UpperCase(entry.name), target);
    if (order > 0) {
      position = std::max<int64_t>(position - step, 0);
    } else if (order < 0) {
      position = std::min(position + step, last);
    }
    step = std::max<int64_t>(step / 2, 1);
    if (platform::UpperCase(platform::Trim(entry.name)) == target) {
      ScreenEndLine(ctx);
      ScreenLine(ctx, "User Name Found");
      found = true;
    } else {
      ScreenReturn(ctx);
    }
  }
  // The entry last read counts only when its name equals without trimming.
  return platform::UpperCase(entry.name) == target ? entry.userNumber : 0;
}

bool UserExists(RunContext& ctx, std::string_view name) {
  const std::string wanted = platform::Cap(name, formats::user::kNameCapacity);
  platform::File users;
  // Only a user file that is not there has no user: any other failure to
  // open it (a lock, too many open files) would file private mail for a
  // user in the catch-all area.
  if (const int err = platform::OpenReadOnly(ctx.disk, UsersFileName(ctx), users)) {
    if (err == platform::kFileNotFound || err == platform::kPathNotFound) return false;
    CheckIo(err, "opening " + UsersFileName(ctx));
  }
  uint64_t count = RecordCount(users, formats::kUserRecordSize);
  return ScanUsers(users, 0, count,
                   [&](uint64_t, const uint8_t* rec) { return NameIs(rec, wanted); });
}

namespace {

uint64_t NameKey(std::string_view name) {
  const uint64_t h = formats::Fnv64(name.data(), name.size());
  return h != 0 ? h : 1;
}

}  // namespace

bool UserExists(RunContext& ctx, std::string_view name, UserNames& known) {
  const uint64_t wanted = NameKey(platform::Cap(name, formats::user::kNameCapacity));
  if (known.names.Contains(wanted)) return true;
  platform::File users;
  if (const int err = platform::OpenReadOnly(ctx.disk, UsersFileName(ctx), users)) {
    if (err == platform::kFileNotFound || err == platform::kPathNotFound) return false;
    CheckIo(err, "opening " + UsersFileName(ctx));
  }
  const uint64_t count = RecordCount(users, formats::kUserRecordSize);
  // A file that shrank (the BBS purged its users) is read afresh.
  if (count < known.records) known = {};
  ScanUsers(users, known.records, count, [&](uint64_t, const uint8_t* rec) {
    known.names.Insert(NameKey(formats::GetCounted(rec + formats::user::kName, formats::user::kNameCapacity)));
    return false;
  });
  known.records = count;
  return known.names.Contains(wanted);
}

std::string CurrentDateTime(RunContext& ctx) {
  using platform::TwoDigits;
  platform::CalendarDate d = ctx.services.Today();
  platform::ClockTime t = ctx.services.Now();
  std::string year = std::to_string(d.year);
  std::string yy = year.size() >= 4 ? year.substr(2, 2) : TwoDigits(d.year % 100);
  return TwoDigits(d.month) + "/" + TwoDigits(d.day) + "/" + yy + " " + TwoDigits(t.hour) + ":" +
         TwoDigits(t.minute) + ":" + TwoDigits(t.second);
}

}  // namespace tarnwick::bbs
