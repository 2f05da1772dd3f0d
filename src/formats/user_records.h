// The user file's record formats, byte for byte as the BBS keeps them:
// users.bbs (one 184-byte record per user) and its sorted name index
// users.ptr (one 40-byte entry per user).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::formats {

// UserRecord: one user of users.bbs; record u is user number u.
inline constexpr std::size_t kUserRecordSize = 184;
namespace user {
// Offsets of the fields. The program reads or updates only the name, the
// password, LastOn, the usage count and the two bytes at 140 and 141; the
// others it writes only into a record it creates, with the packer's start
// values (given after each offset).
inline constexpr std::size_t kName = 0;           // counted, capacity 37
inline constexpr std::size_t kDescription = 38;   // counted, capacity 30
inline constexpr std::size_t kPassword = 69;      // counted, capacity 14
inline constexpr std::size_t kLastOn = 84;        // counted, capacity 17: MM/DD/YY HH:MM:SS
inline constexpr std::size_t kText102 = 102;      // counted, capacity 12: empty
inline constexpr std::size_t kWord115 = 115;      // word: 0
inline constexpr std::size_t kWord117 = 117;      // word: 0
inline constexpr std::size_t kWord119 = 119;      // word: 100
inline constexpr std::size_t kWords121 = 121;     // four words: 0 each
inline constexpr std::size_t kUsageCount = 129;   // word: number of runs, 0
inline constexpr std::size_t kWord131 = 131;      // word: 0
inline constexpr std::size_t kWord133 = 133;      // word: 1
inline constexpr std::size_t kWord135 = 135;      // word: 1
inline constexpr std::size_t kWord137 = 137;      // word: 1
inline constexpr std::size_t kByte139 = 139;      // byte: 1
inline constexpr std::size_t kByte140 = 140;      // byte: 0, set to 0 by every run
inline constexpr std::size_t kByte141 = 141;      // byte: 0, set to 0 by every run
inline constexpr std::size_t kByte142 = 142;      // byte: 1
inline constexpr std::size_t kByte143 = 143;      // byte: 0
inline constexpr std::size_t kWord144 = 144;      // word: 1
inline constexpr std::size_t kWords146 = 146;     // eleven words: 0 each
inline constexpr std::size_t kWord168 = 168;      // word: 0
inline constexpr std::size_t kWords170 = 170;     // seven words: 0 each

inline constexpr std::size_t kNameCapacity = 37;
inline constexpr std::size_t kDescriptionCapacity = 30;
inline constexpr std::size_t kPasswordCapacity = 14;
inline constexpr std::size_t kLastOnCapacity = 17;
inline constexpr std::size_t kText102Capacity = 12;
}  // namespace user
using UserRecordBytes = std::array<uint8_t, kUserRecordSize>;

// The description of the packer user's record.
inline constexpr char kPackerDescription[] = "Quorb FIDO Netmail Packer";

// A decoded user record: the fields the program uses, and the record's
// bytes, which keep every other field as it was read.
struct UserRecord {
  std::string name;      // <= 37
  std::string password;  // <= 14
  std::string lastOn;    // <= 17
  uint16_t usageCount = 0;
  uint8_t byte140 = 0;
  uint8_t byte141 = 0;
  UserRecordBytes bytes{};  // the record as read
};

// Decodes the used fields of a record and keeps its bytes.
UserRecord DecodeUser(const UserRecordBytes& rec);
// The record's bytes with the used fields written over them; texts longer
// than their capacity are cut. A password that changes is written into a
// cleared field. Encoding what DecodeUser gave is exact.
UserRecordBytes EncodeUser(const UserRecord& u);
// A new packer user record: 184 zero bytes with the start values above,
// the name and the password (cut to their capacities).
UserRecordBytes NewPackerUserRecord(std::string_view name, std::string_view password);

// UserIndexEntry: one entry of users.ptr, sorted by upper-cased name.
inline constexpr std::size_t kUserIndexEntrySize = 40;
namespace user_index {
inline constexpr std::size_t kUserNumber = 0;  // word: record number in users.bbs
inline constexpr std::size_t kName = 2;        // counted, capacity 37
}  // namespace user_index

// A decoded index entry.
struct UserIndexEntry {
  uint16_t userNumber = 0;
  std::string name;  // <= 37, as stored
};

// Decodes the 40 bytes at `p`.
UserIndexEntry DecodeUserIndexEntry(const uint8_t* p);

}  // namespace tarnwick::formats
