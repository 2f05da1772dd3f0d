/*
 * Converts users.bbs records and users.ptr entries between raw bytes and structs. Decoding a user
 * keeps the whole record beside the extracted fields, and encoding overlays those fields on that
 * copy, so bytes the program does not interpret survive a rewrite.
 */
#include "formats/user_records.h"

#include <algorithm>

#include "formats/message_records.h"

namespace tarnwick::formats {

UserRecord DecodeUser(const UserRecordBytes& rec) {
  using namespace user;
  const uint8_t* p = rec.data();
  UserRecord u;
  u.name = GetCounted(p + kName, kNameCapacity);
  u.password = GetCounted(p + kPassword, kPasswordCapacity);
  u.lastOn = GetCounted(p + kLastOn, kLastOnCapacity);
  u.usageCount = GetWord(p + kUsageCount);
  u.byte140 = p[kByte140];
  u.byte141 = p[kByte141];
  u.bytes = rec;
  return u;
}

UserRecordBytes EncodeUser(const UserRecord& u) {
  using namespace user;
  UserRecordBytes rec = u.bytes;
  uint8_t* p = rec.data();
  PutCounted(p + kName, kNameCapacity, u.name);
  // A new password leaves no byte of the old one behind it in the field.
  if (GetCounted(p + kPassword, kPasswordCapacity) != u.password)
    std::fill_n(p + kPassword, kPasswordCapacity + 1, uint8_t{0});
  // Must follow the comparison, which needs the old password still in rec. The clearing covers
  // bytes 69 to 83 and stops just short of LastOn at 84.
  PutCounted(p + kPassword, kPasswordCapacity, u.password);
  PutCounted(p + kLastOn, kLastOnCapacity, u.lastOn);
  PutWord(p + kUsageCount, u.usageCount);
  p[kByte140] = u.byte140;
  p[kByte141] = u.byte141;
  return rec;
}

UserRecordBytes NewPackerUserRecord(std::string_view name, std::string_view password) {
  using namespace user;
  UserRecordBytes rec{};  // nothing comes from another user's record
  uint8_t* p = rec.data();
  PutCounted(p + kName, kNameCapacity, name);
  PutCounted(p + kDescription, kDescriptionCapacity, kPackerDescription);
  PutCounted(p + kPassword, kPasswordCapacity, password);
  // Only nonzero start values are written from here; LastOn, the usage count and the rest stay
  // zero from rec{}.
  PutWord(p + kWord119, 100);
  PutWord(p + kWord133, 1);
  PutWord(p + kWord135, 1);
  PutWord(p + kWord137, 1);
  p[kByte139] = 1;
  p[kByte142] = 1;
  PutWord(p + kWord144, 1);
  return rec;
}

UserIndexEntry DecodeUserIndexEntry(const uint8_t* p) {
  // The 2-byte number and the 38-byte counted name field fill the 40-byte entry exactly.
  return {GetWord(p + user_index::kUserNumber), GetCounted(p + user_index::kName, user::kNameCapacity)};
}

}  // namespace tarnwick::formats
