/*
 * Turns type-2 packet headers and packed messages into fields and back. Reading pulls bytes
 * through a PacketInput, which NextPiece refills, and ReadPackedMessage takes the fields in their
 * fixed order, noting the first one the input ran out in. Writing works on one PackedMessageBuffer
 * and relies on the caller's order, which nothing checks: StartPackedMessage, toUserName,
 * fromUserName, subject, text, FinishPackedMessage. SetPackedDestination and PackedCopyHash then
 * patch the fixed header at the front of that buffer.
 */
#include "formats/packet_codec.h"

#include "formats/state_records.h"

#include <algorithm>
#include <cstring>

#include "formats/message_records.h"

namespace tarnwick::formats {
namespace {

// Takes bytes up to and including the first NUL, at most `max` of them,
// straight from the pieces of the input, appending them to `out` (or
// dropping them when `out` is null); past the end of the input a NUL is
// taken. True when the NUL was taken.
bool TakeThroughNul(PacketInput& in, std::string* out, std::size_t max) {
  std::size_t taken = 0;
  while (taken < max) {
    // Running out counts as finding the NUL, so a cut-off field still ends and the callers' loops
    // stop; pastEnd is the only sign that the NUL was not in the input.
    if (in.index >= in.filled && !NextPiece(in)) {
      in.pastEnd = true;
      if (out) out->push_back('\0');
      return true;
    }
    const uint8_t* from = in.bytes + in.index;
    // A field may straddle pieces: with max 36 and 10 bytes left in this piece, 10 are taken here
    // and up to 26 from the next.
    const std::size_t want = std::min(in.filled - in.index, max - taken);
    const void* nul = std::memchr(from, kNul, want);
    const std::size_t n =
        nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - from) + 1 : want;
    if (out) out->append(reinterpret_cast<const char*>(from), n);
    taken += n;
    in.index += n;
    if (nul) return true;
  }
  return false;
}

// Reads a name or the subject: at most `max` bytes, up to and including the
// NUL, which is not kept. False when the field has no NUL within them.
bool TakeField(PacketInput& in, std::size_t max, std::string& field) {
  field.clear();
  if (!TakeThroughNul(in, &field, max)) return false;
  field.pop_back();
  return true;
}

// Appends a name or the subject: its bytes without NULs, at most `maxField`
// of them with the NUL that then ends the field.
void AppendField(PackedMessageBuffer& buf, std::string_view value, std::size_t maxField) {
  std::size_t room = maxField - 1;
  while (!value.empty() && room > 0) {
    // Copies the runs between NULs: "AB\0CD" gives "AB", then "CD". A leading NUL gives an empty
    // run, and dropping that NUL below is what moves the loop on.
    const std::string_view run = value.substr(0, std::min(value.find('\0'), room));
    buf.data.insert(buf.data.end(), run.begin(), run.end());
    room -= run.size();
    value.remove_prefix(run.size());
    if (!value.empty() && value.front() == '\0') value.remove_prefix(1);
  }
  buf.data.push_back(kNul);
}

}  // namespace

PacketHeaderBytes EncodePacketHeader(const PacketHeader& h) {
  using namespace packet;
  PacketHeaderBytes b{};
  uint8_t* p = b.data();
  PutWord(p + kOrigNode, h.origNode);
  PutWord(p + kDestNode, h.destNode);
  PutWord(p + kYear, h.year);
  PutWord(p + kMonth, h.month);
  PutWord(p + kDay, h.day);
  PutWord(p + kHour, h.hour);
  PutWord(p + kMinute, h.minute);
  PutWord(p + kSecond, h.second);
  PutWord(p + kBaud, h.baud);
  PutWord(p + kPacketType, h.packetType);
  PutWord(p + kOrigNet, h.origNet);
  PutWord(p + kDestNet, h.destNet);
  p[kProdCode] = h.prodCode;
  p[kSerialNo] = h.serialNo;
  std::copy(h.password.begin(), h.password.end(), p + kPassword);
  PutWord(p + kOrigZone, h.origZone);
  PutWord(p + kDestZone, h.destZone);
  std::copy(h.fill.begin(), h.fill.end(), p + kFill);
  return b;
}

PacketHeader DecodePacketHeader(const PacketHeaderBytes& b) {
  using namespace packet;
  const uint8_t* p = b.data();
  PacketHeader h;
  h.origNode = GetWord(p + kOrigNode);
  h.destNode = GetWord(p + kDestNode);
  h.year = GetWord(p + kYear);
  h.month = GetWord(p + kMonth);
  h.day = GetWord(p + kDay);
  h.hour = GetWord(p + kHour);
  h.minute = GetWord(p + kMinute);
  h.second = GetWord(p + kSecond);
  h.baud = GetWord(p + kBaud);
  h.packetType = GetWord(p + kPacketType);
  h.origNet = GetWord(p + kOrigNet);
  h.destNet = GetWord(p + kDestNet);
  h.prodCode = p[kProdCode];
  h.serialNo = p[kSerialNo];
  std::copy_n(p + kPassword, kPasswordSize, h.password.begin());
  h.origZone = GetWord(p + kOrigZone);
  h.destZone = GetWord(p + kDestZone);
  std::copy_n(p + kFill, h.fill.size(), h.fill.begin());
  return h;
}

// Writes all 20 date bytes, while ReadPackedMessage stops at the first NUL among them, so the date
// must have its NUL in the last byte for toUserName to be found again. `out` needs room for
// kPackedHeaderSize bytes.
void EncodePackedHeader(const PackedMessageHeader& h, uint8_t* out) {
  using namespace packed;
  PutWord(out + kMessageType, h.messageType);
  PutWord(out + kOrigNode, h.origNode);
  PutWord(out + kDestNode, h.destNode);
  PutWord(out + kOrigNet, h.origNet);
  PutWord(out + kDestNet, h.destNet);
  PutWord(out + kAttribute, h.attribute);
  PutWord(out + kCost, h.cost);
  std::copy(h.dateTime.begin(), h.dateTime.end(), out + kDateTime);
}

PackedMessageHeader DecodePackedHeader(const uint8_t* in) {
  using namespace packed;
  PackedMessageHeader h;
  h.messageType = GetWord(in + kMessageType);
  h.origNode = GetWord(in + kOrigNode);
  h.destNode = GetWord(in + kDestNode);
  h.origNet = GetWord(in + kOrigNet);
  h.destNet = GetWord(in + kDestNet);
  h.attribute = GetWord(in + kAttribute);
  h.cost = GetWord(in + kCost);
  std::copy_n(in + kDateTime, kDateTimeSize, h.dateTime.begin());
  return h;
}

// No `fill` is set, so NextPiece ends the input after this one piece. The bytes are not copied and
// must outlive the input.
PacketInput InputOfBytes(std::span<const uint8_t> bytes) {
  PacketInput in;
  in.bytes = bytes.data();
  in.filled = bytes.size();
  return in;
}

bool NextPiece(PacketInput& in) {
  // The used piece moves into `before` as index returns to 0, so InputOffset stays the same: 0 +
  // 100 becomes 100 + 0. This needs the piece to be used up, which the callers here check first.
  in.before += in.filled;
  in.bytes = nullptr;
  in.filled = 0;
  in.index = 0;
  // Once ended, filled stays 0, so further calls leave the offset alone and do not call `fill`
  // again.
  if (in.ended || !in.fill) {
    in.ended = true;
    return false;
  }
  const std::span<const uint8_t> piece = in.fill();
  if (piece.empty()) {
    in.ended = true;
    return false;
  }
  in.bytes = piece.data();
  in.filled = piece.size();
  return true;
}

PacketEnd ReadPackedMessage(PacketInput& in, std::size_t maxText, PackedMessage& m) {
  PacketEnd end = PacketEnd::kNone;
  // The first field during which the input ran out.
  auto endedIn = [&in, &end](PacketEnd field) {
    if (end == PacketEnd::kNone && in.pastEnd) end = field;
  };

  uint8_t fixed[kPackedHeaderSize] = {};
  for (std::size_t i = 0; i < packed::kDateTime; ++i) fixed[i] = ReadPacketByte(in);
  // The date may be shorter in the packet: one of 10 characters takes 11 bytes, and toUserName
  // starts right after. The zeroed array supplies the rest; 20 bytes without a NUL are no fault.
  for (std::size_t i = 0; i < packed::kDateTimeSize; ++i) {
    const uint8_t c = ReadPacketByte(in);
    fixed[packed::kDateTime + i] = c;
    if (c == kNul) break;
  }
  m.header = DecodePackedHeader(fixed);
  endedIn(PacketEnd::kHeader);

  m.fault = FieldFault::kNone;
  // An early return below would otherwise leave the previous message's values here; `to` needs no
  // clearing, as TakeField does it first.
  m.from.clear();
  m.subject.clear();
  m.text.clear();
  const struct {
    std::string* field;
    std::size_t max;
    PacketEnd end;
    FieldFault fault;
  } kFields[] = {{&m.to, kMaxNameField, PacketEnd::kTo, FieldFault::kTo},
                 {&m.from, kMaxNameField, PacketEnd::kFrom, FieldFault::kFrom},
                 {&m.subject, kMaxSubjectField, PacketEnd::kSubject, FieldFault::kSubject}};
  for (const auto& f : kFields) {
    const bool ended = TakeField(in, f.max, *f.field);
    endedIn(f.end);
    if (!ended) {
      m.fault = f.fault;
      return end;
    }
  }

  // With maxText 5, "HELLO" fills the limit before its NUL: the text keeps five bytes and no NUL,
  // and the loop below takes the NUL, so the input stands right after the message.
  if (!TakeThroughNul(in, &m.text, maxText)) {
    // The rest of a longer text is read to its NUL and dropped.
    while (!TakeThroughNul(in, nullptr, kWholeText)) {
    }
  }
  endedIn(PacketEnd::kText);
  return end;
}

void StartPackedMessage(PackedMessageBuffer& buf, const PackedMessageHeader& h) {
  buf.data.resize(kPackedHeaderSize);
  EncodePackedHeader(h, buf.data.data());
}

void AppendPackedText(PackedMessageBuffer& buf, std::string_view text) {
  while (!text.empty()) {
    const std::size_t nul = text.find('\0');
    const std::string_view run = text.substr(0, nul);
    const auto* bytes = reinterpret_cast<const uint8_t*>(run.data());
    buf.data.insert(buf.data.end(), bytes, bytes + run.size());
    // npos + 1 is 0, so going on would remove nothing and loop for ever.
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
}

void AppendPackedName(PackedMessageBuffer& buf, std::string_view name) {
  AppendField(buf, name, kMaxNameField);
}

void AppendPackedSubject(PackedMessageBuffer& buf, std::string_view subject) {
  AppendField(buf, subject, kMaxSubjectField);
}

void FinishPackedMessage(PackedMessageBuffer& buf) {
  buf.data.push_back(kNul);
  buf.data.insert(buf.data.end(), kEndOfPacket.begin(), kEndOfPacket.end());
}

void SetPackedDestination(PackedMessageBuffer& buf, uint16_t net, uint16_t node) {
  PutWord(buf.data.data() + packed::kDestNet, net);
  PutWord(buf.data.data() + packed::kDestNode, node);
}

}  // namespace tarnwick::formats

namespace tarnwick::formats {

uint64_t PackedCopyHash(uint8_t* record, std::size_t size) {
  // A record of 500 bytes is hashed over 498. The last two are taken off without a look at them,
  // so the record must be finished.
  if (size >= kEndOfPacket.size()) size -= kEndOfPacket.size();
  if (size < kPackedHeaderSize) return RecordHash(record, size);
  const uint16_t net = GetWord(record + packed::kDestNet);
  const uint16_t node = GetWord(record + packed::kDestNode);
  // The destination is zeroed in the caller's own bytes and put back after hashing, which needs no
  // copy but means nothing else may use the record meanwhile.
  PutWord(record + packed::kDestNet, 0);
  PutWord(record + packed::kDestNode, 0);
  const uint64_t hash = RecordHash(record, size);
  PutWord(record + packed::kDestNet, net);
  PutWord(record + packed::kDestNode, node);
  return hash;
}

uint64_t PackedCopyHash(PackedMessageBuffer& buf) {
  return PackedCopyHash(buf.data.data(), buf.data.size());
}

}  // namespace tarnwick::formats
