/*
 * Turns state records into little-endian bytes and back, and computes the checksums and hashes. A
 * slot or state record is built in a zeroed buffer and sealed last with a CRC over everything
 * after its first four bytes; its decoder tests that seal before it fills in a field, and returns
 * nothing when it fails. The flag note, serial floor and open mark carry small checks of their own
 * instead, a sum or a complement. The functions share no changing state.
 */
#include "formats/state_records.h"

#include <algorithm>
#include <cstring>

#include "formats/message_records.h"

namespace tarnwick::formats {
namespace {

uint32_t GetDword(const uint8_t* p) {
  // The casts come before the shifts because a byte promotes to int, where a top byte of 0x80 or
  // more would be shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutDword(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetQword(const uint8_t* p) {
  return static_cast<uint64_t>(GetDword(p)) | static_cast<uint64_t>(GetDword(p + 4)) << 32;
}

void PutQword(uint8_t* p, uint64_t v) {
  PutDword(p, static_cast<uint32_t>(v));
  PutDword(p + 4, static_cast<uint32_t>(v >> 32));
}

// The CRC of a record's bytes after its CRC field.
uint32_t BodyCrc(const uint8_t* record, std::size_t size) { return Crc32(record + 4, size - 4); }

// Call it after the last change: a byte changed later no longer matches the CRC, and the decoder
// drops the record. `size` must be the one the decoder will test with, and at least 4, as size - 4
// would wrap.
void Seal(uint8_t* record, std::size_t size) { PutDword(record, BodyCrc(record, size)); }

// True when the record's CRC field matches its body. A record never written
// is all zero bytes, and is not sealed: the CRC of a body of zero bytes is
// not 0.
bool Sealed(const uint8_t* record, std::size_t size) {
  return GetDword(record) == BodyCrc(record, size);
}

void PutIdentity(uint8_t* p, std::size_t name, std::size_t size, std::size_t hash,
                 const PacketIdentity& id) {
  PutCounted(p + name, kPacketNameCapacity, id.name);
  PutQword(p + size, id.size);
  PutQword(p + hash, id.hash);
}

PacketIdentity GetIdentity(const uint8_t* p, std::size_t name, std::size_t size,
                           std::size_t hash) {
  return {GetCounted(p + name, kPacketNameCapacity), GetQword(p + size), GetQword(p + hash)};
}

}  // namespace

// The usual reflected CRC-32: from crc 0, "123456789" gives 0xCBF43926. The inversion on entry
// undoes the one on return, so passing the result for one block as `crc` with the next block gives
// the CRC of both together.
uint32_t Crc32(const void* data, std::size_t size, uint32_t crc) {
  // Eight bytes at a time ("slicing by eight"): table k gives the CRC of a
  // byte followed by k zero bytes.
  static constexpr std::array<std::array<uint32_t, 256>, 8> kTables = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    // Adds one more zero byte: the entry of the table before is pushed through t[0] once again, so
    // each table needs the one below it finished.
    for (std::size_t k = 1; k < 8; ++k)
      for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
  }();
  const auto* p = static_cast<const uint8_t*>(data);
  crc = ~crc;
  for (; size >= 8; size -= 8, p += 8) {
    // The running CRC is four bytes wide, so it mixes into only the first four of the eight.
    const uint32_t low = crc ^ GetDword(p);
    const uint32_t high = GetDword(p + 4);
    // The first byte has seven more after it and goes through table 7; the last has none and goes
    // through table 0.
    crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF] ^
          kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
          kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
  }
  for (; size > 0; --size, ++p) crc = kTables[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Not interchangeable with Fnv64, which gives other values for the same bytes. The size is part of
// the start value, so 7 and 8 zero bytes do not start alike, and a hash cannot be continued block
// by block.
uint64_t RecordHash(const void* data, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t h = 0x9e3779b97f4a7c15ull ^ size;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    // The eight bytes as a little-endian word, in the form compilers make
    // one load of.
    const uint8_t* q = p + i;
    const uint64_t w = uint64_t{q[0]} | uint64_t{q[1]} << 8 | uint64_t{q[2]} << 16 |
                       uint64_t{q[3]} << 24 | uint64_t{q[4]} << 32 | uint64_t{q[5]} << 40 |
                       uint64_t{q[6]} << 48 | uint64_t{q[7]} << 56;
    h = (h ^ w) * 0x100000001b3ull;
    // A multiplication carries a change only towards higher bits; the shift brings the high bits
    // back down before the next word.
    h ^= h >> 29;
  }
  for (; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h ^ (h >> 32);
}

// FNV-1a steps from the caller's start value. The result can be passed in again to go on with more
// bytes, but no boundary is kept: "ab" then "c" gives the same as "a" then "bc". With size 0 it
// returns `hash` itself.
uint64_t Fnv64(const void* data, std::size_t size, uint64_t hash) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t h = hash;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

UnpackSlotBytes EncodeUnpackSlot(const UnpackSlot& s) {
  using namespace unpack_slot;
  UnpackSlotBytes b{};
  uint8_t* p = b.data();
  PutDword(p + kSequence, s.sequence);
  p[kActive] = s.active ? 1 : 0;
  p[kStripSeenBy] = s.stripSeenBy ? 1 : 0;
  PutWord(p + kMaxLines, s.maxMessageLines);
  PutIdentity(p, kName, kSize, kHash, s.packet);
  PutDword(p + kOrdinal, s.ordinal);
  PutQword(p + kOffset, s.offset);
  PutCounted(p + kStem, kStemCapacity, s.stem);
  PutDword(p + kFirstLine, s.firstLine);
  PutDword(p + kFirstHeader, s.firstHeader);
  PutDword(p + kRecords, s.records);
  PutDword(p + kParts, s.parts);
  PutWord(p + kBoard, s.board);
  Seal(p, b.size());
  return b;
}

std::optional<UnpackSlot> DecodeUnpackSlot(const UnpackSlotBytes& b) {
  using namespace unpack_slot;
  const uint8_t* p = b.data();
  if (!Sealed(p, b.size())) return std::nullopt;
  UnpackSlot s;
  s.sequence = GetDword(p + kSequence);
  s.active = p[kActive] != 0;
  s.stripSeenBy = p[kStripSeenBy] != 0;
  s.maxMessageLines = GetWord(p + kMaxLines);
  s.packet = GetIdentity(p, kName, kSize, kHash);
  s.ordinal = GetDword(p + kOrdinal);
  s.offset = GetQword(p + kOffset);
  s.stem = GetCounted(p + kStem, kStemCapacity);
  s.firstLine = GetDword(p + kFirstLine);
  s.firstHeader = GetDword(p + kFirstHeader);
  s.records = GetDword(p + kRecords);
  s.parts = GetDword(p + kParts);
  s.board = GetWord(p + kBoard);
  return s;
}

void EncodePackSlot(const PackSlot& s, std::vector<uint8_t>& b) {
  using namespace pack_slot;
  // Copies past the limit are left out and the count written is the limited one, so the slot stays
  // one that DecodePackSlot accepts.
  const std::size_t count = std::min(s.copies.size(), kMaxPacketCopies);
  b.assign(kCopies + count * kCopySize, 0);
  uint8_t* p = b.data();
  PutDword(p + kSequence, s.sequence);
  p[kActive] = s.active ? 1 : 0;
  p[kSelective] = s.selective ? 1 : 0;
  p[kReceivedBefore] = s.receivedBefore;
  PutWord(p + kReadCountBefore, s.readCountBefore);
  PutCounted(p + kStem, kStemCapacity, s.stem);
  PutDword(p + kIndex, s.index);
  PutDword(p + kLength, s.length);
  PutQword(p + kRecordHash, s.hash);
  PutWord(p + kCopyCount, static_cast<uint16_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    uint8_t* c = p + kCopies + i * kCopySize;
    PutWord(c + kCopyNet, s.copies[i].net);
    PutWord(c + kCopyNode, s.copies[i].node);
    PutQword(c + kCopyResumeAt, s.copies[i].resumeAt);
    c[kCopyCreated] = s.copies[i].created ? 1 : 0;
  }
  Seal(p, b.size());
}

// No size is passed, so up to kCopies + kMaxPacketCopies * kCopySize bytes must be readable at
// `p`.
std::optional<PackSlot> DecodePackSlot(const uint8_t* p) {
  using namespace pack_slot;
  const std::size_t count = GetWord(p + kCopyCount);
  // The count has to be read before the seal can be tested, since it sets how many bytes the CRC
  // covers. Its limit is tested first, so a damaged count cannot send the CRC past the largest
  // slot.
  if (count > kMaxPacketCopies || !Sealed(p, kCopies + count * kCopySize)) return std::nullopt;
  PackSlot s;
  s.sequence = GetDword(p + kSequence);
  s.active = p[kActive] != 0;
  s.selective = p[kSelective] != 0;
  s.receivedBefore = p[kReceivedBefore];
  s.readCountBefore = GetWord(p + kReadCountBefore);
  s.stem = GetCounted(p + kStem, kStemCapacity);
  s.index = GetDword(p + kIndex);
  s.length = GetDword(p + kLength);
  s.hash = GetQword(p + kRecordHash);
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* c = p + kCopies + i * kCopySize;
    s.copies.push_back({GetWord(c + kCopyNet), GetWord(c + kCopyNode), GetQword(c + kCopyResumeAt),
                        c[kCopyCreated] != 0});
  }
  return s;
}

StateRecordBytes EncodeStateRecord(const StateRecord& r) {
  using namespace state_record;
  // The kind decides which fields are written and where, and a field its case does not write is
  // lost. DecodeStateRecord must keep the same cases with the same offsets.
  StateRecordBytes b{};
  uint8_t* p = b.data();
  p[kKind] = static_cast<uint8_t>(r.kind);
  switch (r.kind) {
    case StateRecordKind::kPacketRead:
    case StateRecordKind::kPending:
    case StateRecordKind::kStoredAfter:
    case StateRecordKind::kProgress:
    case StateRecordKind::kReadTo:
      PutIdentity(p, kName, kSize, kHash, r.packet);
      PutDword(p + kOrdinal, r.ordinal);
      PutQword(p + kOffset, r.offset);
      break;
    case StateRecordKind::kHoldStart:
      PutCounted(p + kName, kPacketNameCapacity, r.packet.name);
      PutQword(p + kSize, r.packet.size);
      // A hold start keeps no packet hash; the first byte of its place holds `created` instead.
      p[kHash] = r.created ? 1 : 0;
      break;
    case StateRecordKind::kGroupStart: p[kJob] = static_cast<uint8_t>(r.job); break;
    case StateRecordKind::kBoardStart:
      PutCounted(p + kStem, kStemCapacity, r.stem);
      PutDword(p + kLines, r.lines);
      PutDword(p + kHeaders, r.headers);
      PutWord(p + kPointer, r.pointer);
      p[kPointerKnown] = r.pointerKnown ? 1 : 0;
      break;
    case StateRecordKind::kSent:
      PutCounted(p + kStem, kStemCapacity, r.stem);
      PutDword(p + kIndex, r.index);
      p[kReceived] = r.receivedBefore;
      PutWord(p + kReadCount, r.readCountBefore);
      PutDword(p + kSerial, r.serial);
      break;
    case StateRecordKind::kPointerTo:
      PutCounted(p + kStem, kStemCapacity, r.stem);
      PutWord(p + kPointerTo, r.pointer);
      break;
    case StateRecordKind::kPacketStart:
      PutWord(p + kNet, r.net);
      PutWord(p + kNode, r.node);
      PutQword(p + kPacketSize, r.size);
      p[kCreated] = r.created ? 1 : 0;
      break;
    case StateRecordKind::kSerialsFrom:
      PutDword(p + kFirstSerial, r.serial);
      break;
    case StateRecordKind::kCommit:
    case StateRecordKind::kRollBack:
    case StateRecordKind::kMarking:
      break;
  }
  Seal(p, b.size());
  return b;
}

std::optional<StateRecord> DecodeStateRecord(const uint8_t* p) {
  using namespace state_record;
  if (!Sealed(p, kStateRecordSize)) return std::nullopt;
  const uint8_t kind = p[kKind];
  // Tested as a number before the cast, so the switch only sees kinds in the known range. The CRC
  // alone does not ensure that: it also matches on a sealed record of an unknown kind.
  if (kind < 1 || kind > kLastStateRecordKind || kind == kNoStateRecordKind) return std::nullopt;
  StateRecord r;
  r.kind = static_cast<StateRecordKind>(kind);
  switch (r.kind) {
    case StateRecordKind::kPacketRead:
    case StateRecordKind::kPending:
    case StateRecordKind::kStoredAfter:
    case StateRecordKind::kProgress:
    case StateRecordKind::kReadTo:
      r.packet = GetIdentity(p, kName, kSize, kHash);
      r.ordinal = GetDword(p + kOrdinal);
      r.offset = GetQword(p + kOffset);
      break;
    case StateRecordKind::kHoldStart:
      r.packet.name = GetCounted(p + kName, kPacketNameCapacity);
      r.packet.size = GetQword(p + kSize);
      r.created = p[kHash] != 0;
      break;
    case StateRecordKind::kGroupStart:
      // A job byte that names neither job is refused rather than cast into the enum.
      if (p[kJob] != static_cast<uint8_t>(GroupJob::kUnpack) &&
          p[kJob] != static_cast<uint8_t>(GroupJob::kPack))
        return std::nullopt;
      r.job = static_cast<GroupJob>(p[kJob]);
      break;
    case StateRecordKind::kBoardStart:
      r.stem = GetCounted(p + kStem, kStemCapacity);
      r.lines = GetDword(p + kLines);
      r.headers = GetDword(p + kHeaders);
      r.pointer = GetWord(p + kPointer);
      r.pointerKnown = p[kPointerKnown] != 0;
      break;
    case StateRecordKind::kSent:
      r.stem = GetCounted(p + kStem, kStemCapacity);
      r.index = GetDword(p + kIndex);
      r.receivedBefore = p[kReceived];
      r.readCountBefore = GetWord(p + kReadCount);
      r.serial = GetDword(p + kSerial);
      break;
    case StateRecordKind::kPointerTo:
      r.stem = GetCounted(p + kStem, kStemCapacity);
      r.pointer = GetWord(p + kPointerTo);
      break;
    case StateRecordKind::kPacketStart:
      r.net = GetWord(p + kNet);
      r.node = GetWord(p + kNode);
      r.size = GetQword(p + kPacketSize);
      r.created = p[kCreated] != 0;
      break;
    case StateRecordKind::kSerialsFrom:
      r.serial = GetDword(p + kFirstSerial);
      break;
    case StateRecordKind::kCommit:
    case StateRecordKind::kRollBack:
    case StateRecordKind::kMarking:
      break;
  }
  return r;
}

// A fresh header is marked closed. DecodeSerialFloor finds no floor in its zeros, since the
// complement of 0 is not 0, while DecodeBootHash gives 0.
std::array<uint8_t, kStateHeaderSize> EncodeStateHeader() {
  std::array<uint8_t, kStateHeaderSize> b{};
  std::memcpy(b.data() + state_header::kMagic, kStateMagic, sizeof kStateMagic);
  PutWord(b.data() + state_header::kVersion, kStateVersion);
  const std::array<uint8_t, 2> mark = EncodeOpenMark(false);
  b[state_header::kOpenMark] = mark[0];
  b[state_header::kOpenCheck] = mark[1];
  return b;
}

std::array<uint8_t, state_header::kFlagNoteSize> EncodeFlagNote(const FlagNote& note) {
  using namespace state_header;
  std::array<uint8_t, kFlagNoteSize> b{};
  PutWord(b.data() + kFlagNet, note.net);
  PutWord(b.data() + kFlagNode, note.node);
  b[kFlagSet] = 1;
  b[kFlagCheck] = static_cast<uint8_t>(b[0] + b[1] + b[2] + b[3] + b[4]);
  return b;
}

std::optional<FlagNote> DecodeFlagNote(const uint8_t* p) {
  using namespace state_header;
  // The set byte is tested as well as the sum, because a note of all zeros adds up to its own
  // check of 0.
  if (p[kFlagSet] != 1 || p[kFlagCheck] != static_cast<uint8_t>(p[0] + p[1] + p[2] + p[3] + p[4]))
    return std::nullopt;
  return FlagNote{GetWord(p + kFlagNet), GetWord(p + kFlagNode)};
}

std::optional<uint32_t> DecodeSerialFloor(const uint8_t* header) {
  const uint32_t floor = GetDword(header + state_header::kSerialFloor);
  // The check is the floor with every bit turned over: 0x00000010 goes with 0xFFFFFFEF. A pair
  // with only one half changed does not match.
  if (GetDword(header + state_header::kSerialCheck) != ~floor) return std::nullopt;
  return floor;
}

std::array<uint8_t, 8> EncodeSerialFloor(uint32_t floor) {
  std::array<uint8_t, 8> b{};
  PutDword(b.data(), floor);
  PutDword(b.data() + 4, ~floor);
  return b;
}

// The hash has no check, so a damaged or never written one is returned like any other.
uint64_t DecodeBootHash(const uint8_t* header) { return GetQword(header + state_header::kBoot); }

std::array<uint8_t, 8> EncodeBootHash(uint64_t hash) {
  std::array<uint8_t, 8> b{};
  PutQword(b.data(), hash);
  return b;
}

bool IsStateHeader(const uint8_t* p) {
  const uint16_t version = GetWord(p + state_header::kVersion);
  return std::memcmp(p + state_header::kMagic, kStateMagic, sizeof kStateMagic) == 0 &&
         (version == kStateVersion || version == kFirstStateVersion);
}

std::array<uint8_t, 2> EncodeOpenMark(bool open) {
  const uint8_t mark = open ? 1 : 0;
  // ~ works on an int, so the cast is needed to get one byte: closed is 00 FF, open is 01 FE.
  return {mark, static_cast<uint8_t>(~mark)};
}

// There are three answers: open, closed, or nothing when the two bytes do not belong together,
// which is not the same as closed.
std::optional<bool> DecodeOpenMark(const uint8_t* header) {
  const uint8_t mark = header[state_header::kOpenMark];
  const uint8_t check = header[state_header::kOpenCheck];
  // A file of the first version holds zeros there, and was closed.
  if (GetWord(header + state_header::kVersion) == kFirstStateVersion && mark == 0 && check == 0)
    return false;
  // The complement alone is not enough: 02 with FD is a matching pair but no mark.
  if (mark > 1 || check != static_cast<uint8_t>(~mark)) return std::nullopt;
  return mark == 1;
}

}  // namespace tarnwick::formats
