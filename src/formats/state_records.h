// The program's own state file (tarnwick.sta, beside users.bbs): what the
// unpack and pack runs were doing, so that a run after a stop, a crash or
// a power failure finishes the work without storing or sending anything
// twice.
//
// The file is a header, two slots for the message the unpack run is
// storing (with L), two slots for the message the pack run of an earlier
// version was writing into its packets, and a log of records appended
// after them. A slot is written in place before the work it describes
// begins; the two slots of a kind are written in turn, so that a write torn
// by a crash leaves the other whole, and the valid slot with the higher
// sequence number is the present one. Every slot and record carries a
// CRC-32 of its bytes.
//
// Layout (offsets in bytes, numbers little-endian):
//
//   0      32  header: "TWST", version 2, the busy flag note, the open mark,
//              the boot that opened it
//   32    256  unpack slot 0          288   256  unpack slot 1
//   544  8192  pack slot 0            8736 8192  pack slot 1
//   16928      the log: records of 98 bytes, one after another
//
// The log's records of a run's work come in groups: a group opens with a
// run-start record and counts only once a commit record closes it. A group
// that a run left open is undone, or finished, by the next run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::formats {

// CRC-32 (the polynomial of zip and PNG), continued from `crc`.
uint32_t Crc32(const void* data, std::size_t size, uint32_t crc = 0);

// FNV-1a, 64 bits, continued from `hash` (the start value by default).
inline constexpr uint64_t kFnv64Start = 0xcbf29ce484222325ull;
uint64_t Fnv64(const void* data, std::size_t size, uint64_t hash = kFnv64Start);

// A fast 64-bit hash of a record's bytes, eight at a time: tells whether
// bytes in a file are the ones written there (not a defence against
// anyone's making them collide).
uint64_t RecordHash(const void* data, std::size_t size);

// StateHeader: the first 32 bytes of the file.
inline constexpr std::size_t kStateHeaderSize = 32;
namespace state_header {
inline constexpr std::size_t kMagic = 0;      // 4 bytes "TWST"
inline constexpr std::size_t kVersion = 4;    // word: kStateVersion (or kFirstStateVersion)
inline constexpr std::size_t kReserved = 6;   // 2 zero bytes
// The busy flag the pack run is about to make (FlagNote), 6 bytes:
inline constexpr std::size_t kFlagNote = 8;
inline constexpr std::size_t kFlagNet = 0;    //   word
inline constexpr std::size_t kFlagNode = 2;   //   word
inline constexpr std::size_t kFlagSet = 4;    //   byte: 1
inline constexpr std::size_t kFlagCheck = 5;  //   byte: the other five bytes added up
inline constexpr std::size_t kFlagNoteSize = 6;
// The open mark, 2 bytes: 1 and 254 while a run has the file open (a record
// it was writing when it ended may be torn), 0 and 255 once it ended.
inline constexpr std::size_t kOpenMark = 14;
inline constexpr std::size_t kOpenCheck = 15;
// The boot of the machine that last opened the file: a 64-bit hash of the
// host's boot id (0 when unknown).
inline constexpr std::size_t kBoot = 16;      // qword
// The MSGID serials given out: every serial below the floor may have been
// given, none at or above it (0 and 0: no floor known), and the floor with
// its bits inverted.
inline constexpr std::size_t kSerialFloor = 24;  // dword
inline constexpr std::size_t kSerialCheck = 28;  // dword
}  // namespace state_header
inline constexpr char kStateMagic[4] = {'T', 'W', 'S', 'T'};
inline constexpr uint16_t kStateVersion = 2;
// The version of the files that earlier runs wrote: read as version 2.
inline constexpr uint16_t kFirstStateVersion = 1;

// Where each part of the file lies.
inline constexpr std::size_t kUnpackSlotSize = 256;
inline constexpr std::size_t kPackSlotSize = 8192;
inline constexpr uint64_t kUnpackSlotOffset[2] = {kStateHeaderSize,
                                                  kStateHeaderSize + kUnpackSlotSize};
inline constexpr uint64_t kPackSlotOffset[2] = {kStateHeaderSize + 2 * kUnpackSlotSize,
                                                kStateHeaderSize + 2 * kUnpackSlotSize +
                                                    kPackSlotSize};
inline constexpr uint64_t kStateLogOffset = kPackSlotOffset[1] + kPackSlotSize;

// An inbound packet as the state knows it: its file name in the inbound
// directory, its size and a hash of its first bytes. A packet whose file
// changed counts as another packet.
struct PacketIdentity {
  std::string name;  // <= 64 bytes
  uint64_t size = 0;
  uint64_t hash = 0;
  friend bool operator==(const PacketIdentity&, const PacketIdentity&) = default;
};
inline constexpr std::size_t kPacketNameCapacity = 64;
// The bytes of a packet that its hash covers (fewer in a shorter packet).
inline constexpr std::size_t kPacketHashBytes = 4096;

// UnpackSlot: the message the unpack run is storing. The run writes it
// once the message's board is open and its counts are known, before it
// writes anything of the message.
struct UnpackSlot {
  uint32_t sequence = 0;
  bool active = false;             // false: no message is being stored
  PacketIdentity packet;
  uint32_t ordinal = 0;            // the message's place in the packet, from 0
  uint64_t offset = 0;             // where its packed message begins in the packet
  std::string stem;                // its board (<= 80)
  uint16_t board = 0;              // that board's number
  uint32_t firstLine = 0;          // the line count when its lines were to be appended
  uint32_t firstHeader = 0;        // the header count when its first part was to be written
  uint32_t records = 0;            // line records of all its parts
  uint32_t parts = 0;
  uint16_t maxMessageLines = 0;    // the rules it was converted with
  bool stripSeenBy = false;
};
namespace unpack_slot {
inline constexpr std::size_t kCrc = 0;          // dword, of bytes 4..255
inline constexpr std::size_t kSequence = 4;     // dword
inline constexpr std::size_t kActive = 8;       // byte
inline constexpr std::size_t kStripSeenBy = 9;  // byte
inline constexpr std::size_t kMaxLines = 10;    // word
inline constexpr std::size_t kName = 12;        // counted, capacity 64
inline constexpr std::size_t kSize = 77;        // qword
inline constexpr std::size_t kHash = 85;        // qword
inline constexpr std::size_t kOrdinal = 93;     // dword
inline constexpr std::size_t kOffset = 97;      // qword
inline constexpr std::size_t kStem = 105;       // counted, capacity 80
inline constexpr std::size_t kFirstLine = 186;  // dword
inline constexpr std::size_t kFirstHeader = 190;  // dword
inline constexpr std::size_t kRecords = 194;    // dword
inline constexpr std::size_t kParts = 198;      // dword
inline constexpr std::size_t kBoard = 202;      // word
inline constexpr std::size_t kStemCapacity = 80;
}  // namespace unpack_slot
using UnpackSlotBytes = std::array<uint8_t, kUnpackSlotSize>;
UnpackSlotBytes EncodeUnpackSlot(const UnpackSlot& s);
// The slot, or nothing when its bytes are not a whole slot (a torn write,
// or never written).
std::optional<UnpackSlot> DecodeUnpackSlot(const UnpackSlotBytes& b);

// One copy of a message that the pack run writes into a packet.
struct PacketCopy {
  uint16_t net = 0, node = 0;  // the destination: its packet's name
  uint64_t resumeAt = 0;       // where the copy begins in the packet
  bool created = false;        // the run creates the packet for this copy
};

// PackSlot: the message the pack run is writing into its packets. The run
// writes it once every packet the message goes to is open, before it writes
// any copy.
struct PackSlot {
  uint32_t sequence = 0;
  bool active = false;
  std::string stem;             // the message's board (<= 80)
  uint32_t index = 0;           // its header record
  bool selective = false;       // a selective pack (the pointer stays)
  uint8_t receivedBefore = 0;   // Received and ReadCount before the mark
  uint16_t readCountBefore = 0;
  uint32_t length = 0;          // the record written as each copy
  uint64_t hash = 0;            // its RecordHash
  std::vector<PacketCopy> copies;
};
namespace pack_slot {
inline constexpr std::size_t kCrc = 0;             // dword, of bytes 4 to the last copy's end
inline constexpr std::size_t kSequence = 4;        // dword
inline constexpr std::size_t kActive = 8;          // byte
inline constexpr std::size_t kSelective = 9;       // byte
inline constexpr std::size_t kReceivedBefore = 10;  // byte
inline constexpr std::size_t kReadCountBefore = 11;  // word
inline constexpr std::size_t kStem = 13;           // counted, capacity 80
inline constexpr std::size_t kIndex = 94;          // dword
inline constexpr std::size_t kLength = 98;         // dword
inline constexpr std::size_t kRecordHash = 102;    // qword
inline constexpr std::size_t kCopyCount = 110;     // word
inline constexpr std::size_t kCopies = 112;        // the copies, 13 bytes each:
inline constexpr std::size_t kCopyNet = 0;         //   word
inline constexpr std::size_t kCopyNode = 2;        //   word
inline constexpr std::size_t kCopyResumeAt = 4;    //   qword
inline constexpr std::size_t kCopyCreated = 12;    //   byte
inline constexpr std::size_t kCopySize = 13;
inline constexpr std::size_t kStemCapacity = 80;
}  // namespace pack_slot
// The most copies of one message that a slot holds.
inline constexpr std::size_t kMaxPacketCopies =
    (kPackSlotSize - pack_slot::kCopies) / pack_slot::kCopySize;
// Encodes the slot's bytes up to the end of its last copy (at most
// kMaxPacketCopies copies) into `out`, whose room is used again; the rest
// of the slot's room is not written.
void EncodePackSlot(const PackSlot& s, std::vector<uint8_t>& out);
// Decodes the slot from its room of kPackSlotSize bytes.
std::optional<PackSlot> DecodePackSlot(const uint8_t* room);

// StateRecord: one record of the log after the slots.
enum class StateRecordKind : uint8_t {
  kPacketRead = 1,    // every message of the packet was read and handled
  kPending = 2,       // a message of the packet could not be stored
  kStoredAfter = 3,   // a pending message was stored by a later run
  // 4 was set aside for a record that no run ever wrote: it is no kind.
  kProgress = 5,      // the packet could not be read on from a message on
  // The packet was read whole as far as `offset`, where message `ordinal`
  // begins (a packet still being written, or cut short): its identity is
  // its name, with `offset` for its size and the hash of its bytes up to
  // there. The same file, once it holds more, is read on from there.
  kReadTo = 6,
  // A group begins: the records up to its commit count only together.
  kGroupStart = 7,
  // A board's ends before the group first wrote it: its line and header
  // counts and the packer's pointer (written before the board is).
  kBoardStart = 8,
  // The group's records count from here on.
  kCommit = 9,
  // A hold packet's size before the group first wrote it (0: the group
  // makes it).
  kHoldStart = 10,
  // The group was undone: its records never count.
  kRollBack = 11,
  // An outbound packet's size before the group first wrote it.
  kPacketStart = 12,
  // A message the group sent, with its Received and ReadCount before.
  kSent = 13,
  // Every packet of the group holds all its copies: the messages it sent
  // are marked and passed, and a run that ends before finishes that.
  kMarking = 14,
  // The packer's pointer of a board once the group is done.
  kPointerTo = 15,
  // The first MSGID serial the group gave: the serials from it on went out
  // only if the group is committed.
  kSerialsFrom = 16,
};
inline constexpr uint8_t kLastStateRecordKind = 16;
// The kind byte that no record holds (see above).
inline constexpr uint8_t kNoStateRecordKind = 4;
// The job whose group begins.
enum class GroupJob : uint8_t { kUnpack = 1, kPack = 2 };
struct StateRecord {
  StateRecordKind kind = StateRecordKind::kPacketRead;
  PacketIdentity packet;  // packet kinds; kHoldStart: the hold packet's name and size
  uint32_t ordinal = 0;   // kPending, kStoredAfter: the message; kProgress, kReadTo: the next one
  uint64_t offset = 0;    // kProgress, kReadTo: where the next message begins
  GroupJob job = GroupJob::kUnpack;  // kGroupStart
  std::string stem;       // kBoardStart, kSent, kPointerTo: the board (<= 80)
  uint32_t lines = 0, headers = 0;   // kBoardStart
  uint16_t pointer = 0;   // kBoardStart, kPointerTo
  bool pointerKnown = false;         // kBoardStart: the pointer file held the packer's entry
  uint16_t net = 0, node = 0;        // kPacketStart
  uint64_t size = 0;                 // kPacketStart
  bool created = false;              // kPacketStart, kHoldStart: the group makes the file
  uint32_t index = 0;                // kSent: the message's header record
  uint8_t receivedBefore = 0;        // kSent
  uint16_t readCountBefore = 0;      // kSent
  uint32_t serial = 0;               // kSent: the MSGID serial it went out with; kSerialsFrom
};
namespace state_record {
inline constexpr std::size_t kCrc = 0;       // dword, of bytes 4..
inline constexpr std::size_t kKind = 4;      // byte
// Packet kinds (1..3, 5, 6) and kHoldStart:
inline constexpr std::size_t kName = 5;      // counted, capacity 64
inline constexpr std::size_t kSize = 70;     // qword
inline constexpr std::size_t kHash = 78;     // qword (kHoldStart: byte, made by the group)
inline constexpr std::size_t kOrdinal = 86;  // dword
inline constexpr std::size_t kOffset = 90;   // qword
// kGroupStart:
inline constexpr std::size_t kJob = 5;       // byte
// kBoardStart, kSent, kPointerTo:
inline constexpr std::size_t kStem = 5;      // counted, capacity 80
inline constexpr std::size_t kStemCapacity = 80;
inline constexpr std::size_t kLines = 86;    // dword (kSent: the header index)
inline constexpr std::size_t kHeaders = 90;  // dword (kSent: Received, then ReadCount)
inline constexpr std::size_t kPointer = 94;  // word (kPointerTo: at 86)
inline constexpr std::size_t kPointerKnown = 96;  // byte
inline constexpr std::size_t kIndex = 86;    // dword
inline constexpr std::size_t kReceived = 90;  // byte
inline constexpr std::size_t kReadCount = 91;  // word
inline constexpr std::size_t kSerial = 93;   // dword
inline constexpr std::size_t kPointerTo = 86;  // word
// kSerialsFrom:
inline constexpr std::size_t kFirstSerial = 5;  // dword
// kPacketStart:
inline constexpr std::size_t kNet = 5;       // word
inline constexpr std::size_t kNode = 7;      // word
inline constexpr std::size_t kPacketSize = 9;  // qword
inline constexpr std::size_t kCreated = 17;  // byte
}  // namespace state_record
inline constexpr std::size_t kStateRecordSize = 98;
using StateRecordBytes = std::array<uint8_t, kStateRecordSize>;
StateRecordBytes EncodeStateRecord(const StateRecord& r);
std::optional<StateRecord> DecodeStateRecord(const uint8_t* bytes);

// The file's header, with the open mark clear.
std::array<uint8_t, kStateHeaderSize> EncodeStateHeader();
// True for the header of a state file of either version.
bool IsStateHeader(const uint8_t* bytes);
// The open mark's two bytes, and what a header's two bytes say: nothing
// when they are neither mark.
std::array<uint8_t, 2> EncodeOpenMark(bool open);
std::optional<bool> DecodeOpenMark(const uint8_t* header);

// The serial floor of a header: nothing when none was written or its check
// fails; and the 8 bytes of a floor.
std::optional<uint32_t> DecodeSerialFloor(const uint8_t* header);
std::array<uint8_t, 8> EncodeSerialFloor(uint32_t floor);

// The boot hash of a header, and its 8 bytes.
uint64_t DecodeBootHash(const uint8_t* header);
std::array<uint8_t, 8> EncodeBootHash(uint64_t hash);

// FlagNote: the busy flag that the pack run is about to make, so that the
// next run knows it for its own whatever the flag holds (a crash may leave
// it empty).
struct FlagNote {
  uint16_t net = 0, node = 0;
};
std::array<uint8_t, state_header::kFlagNoteSize> EncodeFlagNote(const FlagNote& note);
std::optional<FlagNote> DecodeFlagNote(const uint8_t* bytes);

}  // namespace tarnwick::formats
