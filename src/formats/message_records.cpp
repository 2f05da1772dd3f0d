/*
 * Converts message base records between raw bytes and structs. Text fields are a length byte
 * followed by the text, and numbers are two bytes with the low one first. Whole records go through
 * the decoding and encoding functions, while the small setters change one field in place and leave
 * the rest of the record as it was. Text lengths are capped on reading and on writing, so a wrong
 * length byte or an overlong text stays within its field.
 */
#include "formats/message_records.h"

#include <algorithm>

namespace tarnwick::formats {

// The bytes are combined by value, so neither the host's byte order nor the alignment of p
// matters: 52, 18 give 52 + 18 * 256 = 4660.
uint16_t GetWord(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void PutWord(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value & 0xFF);
  p[1] = static_cast<uint8_t>(value >> 8);
}

namespace {

void AssignCounted(std::string& out, const uint8_t* p, std::size_t capacity) {
  // The stored length can exceed the field: 200 with a capacity of 20 is read as 20.
  std::size_t len = std::min<std::size_t>(p[0], capacity);
  out.assign(reinterpret_cast<const char*>(p + 1), len);
}

}  // namespace

std::string GetCounted(const uint8_t* p, std::size_t capacity) {
  std::string text;
  AssignCounted(text, p, capacity);
  return text;
}

void PutCounted(uint8_t* p, std::size_t capacity, std::string_view text) {
  // Longer text is cut without notice. The capacity must not exceed 255, or the length byte could
  // not hold it, and p needs capacity + 1 bytes; those after the text are not touched.
  std::size_t len = std::min(text.size(), capacity);
  p[0] = static_cast<uint8_t>(len);
  std::copy_n(text.data(), len, p + 1);
}

MessageLine DecodeLine(const LineRecord& rec) {
  MessageLine line;
  line.text = RecordLineText(rec.data());
  line.hardEnd = RecordLineEndsHard(rec.data());
  return line;
}

// The view points into the caller's record, so it is good only while that record lives and is
// unchanged.
std::string_view RecordLineText(const uint8_t* rec) {
  const std::size_t len = std::min<std::size_t>(rec[kLineLength], kLineCapacity);
  return std::string_view(reinterpret_cast<const char*>(rec + kLineText), len);
}

bool RecordLineEndsHard(const uint8_t* rec) {
  const std::size_t len = std::min<std::size_t>(rec[kLineLength], kLineCapacity);
  // The marker stands right after the text, and any value but 0 means a hard end. A full line has
  // no room for a marker and counts as hard; testing the length first avoids reading past the text
  // area.
  return len >= kLineCapacity || rec[kLineText + len] != 0;
}

LineRecord EncodeLine(std::string_view text, uint8_t marker) {
  LineRecord rec{};
  PutCounted(rec.data(), kLineCapacity, text);
  std::size_t len = rec[kLineLength];
  // A text that fills the line leaves no place for the marker, so it reads back as a hard end even
  // when the marker given was 0.
  if (len < kLineCapacity) rec[kLineText + len] = marker;
  return rec;
}

std::string RecordSubject(const HeaderRecord& rec) {
  return GetCounted(rec.data() + header::kSubject, header::kSubjectCapacity);
}

void SetNextReply(HeaderRecord& rec, uint16_t value) {
  PutWord(rec.data() + header::kNextReply, value);
}

void SetReplyTo(HeaderRecord& rec, uint16_t value) { PutWord(rec.data() + header::kReplyTo, value); }

uint16_t RecordReadCount(const HeaderRecord& rec) { return GetWord(rec.data() + header::kReadCount); }

void SetReadCount(HeaderRecord& rec, uint16_t value) {
  PutWord(rec.data() + header::kReadCount, value);
}

void SetReceived(HeaderRecord& rec, uint8_t value) { rec[header::kReceived] = value; }

// A counted name written over the field: the bytes after the new text keep
// what they held, as the BBS's own writes of a shorter name leave them.
void SetFrom(HeaderRecord& rec, std::string_view name) {
  PutCounted(rec.data() + header::kFrom, header::kNameCapacity, name);
}

void SetTo(HeaderRecord& rec, std::string_view name) {
  PutCounted(rec.data() + header::kTo, header::kNameCapacity, name);
}

MessageHeader NewMessageHeader() { return MessageHeader{}; }

MessageHeader DecodeHeader(const HeaderRecord& rec) {
  MessageHeader h;
  DecodeHeader(rec, h);
  return h;
}

// Filling a header the caller already has lets a loop over many records reuse the buffers of its
// strings.
void DecodeHeader(const HeaderRecord& rec, MessageHeader& h) {
  using namespace header;
  const uint8_t* p = rec.data();
  AssignCounted(h.from, p + kFrom, kNameCapacity);
  AssignCounted(h.to, p + kTo, kNameCapacity);
  h.isPrivate = p[kPrivate];
  AssignCounted(h.date, p + kDate, kDateCapacity);
  AssignCounted(h.time, p + kTime, kDateCapacity);
  h.board = p[kBoard];
  h.nextReply = GetWord(p + kNextReply);
  h.firstLine = GetWord(p + kFirstLine);
  h.lastLine = GetWord(p + kLastLine);
  AssignCounted(h.subject, p + kSubject, kSubjectCapacity);
  h.deleted = p[kDeleted];
  h.received = p[kReceived];
  h.replyTo = GetWord(p + kReplyTo);
  h.readCount = GetWord(p + kReadCount);
  h.reserved1 = GetWord(p + kReserved1);
  h.reserved2 = GetWord(p + kReserved2);
}

HeaderRecord EncodeHeader(const MessageHeader& h) {
  using namespace header;
  // Starting from zeros leaves 0 in the bytes after a short text, whereas SetFrom and SetTo keep
  // the old ones.
  HeaderRecord rec{};
  uint8_t* p = rec.data();
  PutCounted(p + kFrom, kNameCapacity, h.from);
  PutCounted(p + kTo, kNameCapacity, h.to);
  p[kPrivate] = h.isPrivate;
  PutCounted(p + kDate, kDateCapacity, h.date);
  PutCounted(p + kTime, kDateCapacity, h.time);
  p[kBoard] = h.board;
  PutWord(p + kNextReply, h.nextReply);
  PutWord(p + kFirstLine, h.firstLine);
  PutWord(p + kLastLine, h.lastLine);
  PutCounted(p + kSubject, kSubjectCapacity, h.subject);
  p[kDeleted] = h.deleted;
  p[kReceived] = h.received;
  PutWord(p + kReplyTo, h.replyTo);
  PutWord(p + kReadCount, h.readCount);
  PutWord(p + kReserved1, h.reserved1);
  PutWord(p + kReserved2, h.reserved2);
  return rec;
}

}  // namespace tarnwick::formats
