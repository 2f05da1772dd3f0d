// The message-base record formats, byte for byte as the BBS keeps them:
// line file (.lin), header file (.mes) and pointer file (.ptr).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::formats {

// Little-endian and counted-string field access on record bytes.
uint16_t GetWord(const uint8_t* p);
void PutWord(uint8_t* p, uint16_t value);
// A counted string of `capacity`: length byte then `capacity` bytes.
std::string GetCounted(const uint8_t* p, std::size_t capacity);
void PutCounted(uint8_t* p, std::size_t capacity, std::string_view text);

// MessageLine: one stored line of 81 bytes.
inline constexpr std::size_t kLineRecordSize = 81;
inline constexpr std::size_t kLineCapacity = 80;
// Offsets of the line record.
inline constexpr std::size_t kLineLength = 0;  // 1 byte, 0..80
inline constexpr std::size_t kLineText = 1;    // 80 bytes
using LineRecord = std::array<uint8_t, kLineRecordSize>;

// A decoded stored line.
struct MessageLine {
  std::string text;        // <= 80 bytes
  bool hardEnd = true;     // marker byte after the text is not zero
};

// Decodes a line record; a line of 80 bytes has no marker and ends hard.
MessageLine DecodeLine(const LineRecord& rec);
// The same read in place from the record's bytes: the text, which lives as
// long as the record, and whether the line ends hard.
std::string_view RecordLineText(const uint8_t* rec);
bool RecordLineEndsHard(const uint8_t* rec);
// Encodes a stored line: the text and, for a shorter line, the marker byte
// right after it (1 for a hard line end); the other bytes are zero.
LineRecord EncodeLine(std::string_view text, uint8_t marker = 1);

// MessageHeader: one header of 153 bytes.
inline constexpr std::size_t kHeaderRecordSize = 153;
namespace header {
inline constexpr std::size_t kFrom = 0;        // counted, capacity 37
inline constexpr std::size_t kTo = 38;         // counted, capacity 37
inline constexpr std::size_t kPrivate = 76;    // byte
inline constexpr std::size_t kDate = 77;       // counted, capacity 8 (MM/DD/YY)
inline constexpr std::size_t kTime = 86;       // counted, capacity 8 (HH:MM:SS)
inline constexpr std::size_t kBoard = 95;      // byte: low byte of the board number
inline constexpr std::size_t kNextReply = 96;  // word
inline constexpr std::size_t kFirstLine = 98;  // word
inline constexpr std::size_t kLastLine = 100;  // word
inline constexpr std::size_t kSubject = 102;   // counted, capacity 40
inline constexpr std::size_t kDeleted = 143;   // byte
inline constexpr std::size_t kReceived = 144;  // byte
inline constexpr std::size_t kReplyTo = 145;   // word
inline constexpr std::size_t kReadCount = 147; // word
inline constexpr std::size_t kReserved1 = 149; // word
inline constexpr std::size_t kReserved2 = 151; // word
inline constexpr std::size_t kNameCapacity = 37;
inline constexpr std::size_t kDateCapacity = 8;
inline constexpr std::size_t kSubjectCapacity = 40;
}  // namespace header
using HeaderRecord = std::array<uint8_t, kHeaderRecordSize>;

// A decoded message header.
struct MessageHeader {
  std::string from;     // <= 37
  std::string to;       // <= 37
  uint8_t isPrivate = 0;
  std::string date;     // <= 8
  std::string time;     // <= 8
  uint8_t board = 0;
  uint16_t nextReply = 0;
  uint16_t firstLine = 0;
  uint16_t lastLine = 0;
  std::string subject;  // <= 40
  uint8_t deleted = 1;
  uint8_t received = 0;
  uint16_t replyTo = 0;
  uint16_t readCount = 0;
  uint16_t reserved1 = 0;
  uint16_t reserved2 = 0;
};

// Fields of a header record read or changed in place, every other byte of
// the record kept as it is.
std::string RecordSubject(const HeaderRecord& rec);
void SetNextReply(HeaderRecord& rec, uint16_t value);
void SetReplyTo(HeaderRecord& rec, uint16_t value);
uint16_t RecordReadCount(const HeaderRecord& rec);
void SetReadCount(HeaderRecord& rec, uint16_t value);
void SetReceived(HeaderRecord& rec, uint8_t value);
// The names are cut to their capacity.
void SetFrom(HeaderRecord& rec, std::string_view name);
void SetTo(HeaderRecord& rec, std::string_view name);

// A new header: every text empty, every number 0, Deleted 1.
MessageHeader NewMessageHeader();
MessageHeader DecodeHeader(const HeaderRecord& rec);
// The same into `h`, the room of its texts used again.
void DecodeHeader(const HeaderRecord& rec, MessageHeader& h);
// Encodes the header; texts longer than their capacity are cut.
HeaderRecord EncodeHeader(const MessageHeader& h);

// LastRead: one pointer of 2 bytes per user.
inline constexpr std::size_t kPointerRecordSize = 2;

}  // namespace tarnwick::formats
