#include "formats/message_ids.h"

#include <algorithm>
#include <cstring>

#include "formats/state_records.h"
#include "platform/text.h"

namespace tarnwick::formats {
namespace {

void PutDword(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}
void PutQword(uint8_t* p, uint64_t v) {
  for (int k = 0; k < 8; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}
uint32_t GetDword(const uint8_t* p) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | p[k];
  return v;
}
uint64_t GetQword(const uint8_t* p) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];
  return v;
}
uint8_t CheckOf(const uint8_t* p) {
  // Every byte but the check itself, added up.
  unsigned sum = 0x5A;
  for (std::size_t i = 0; i < kMessageIdRecordSize; ++i) sum += p[i];
  return static_cast<uint8_t>(sum - p[message_id::kCheck]);
}

}  // namespace

MessageIdBytes EncodeMessageId(const MessageIdRecord& r) {
  using namespace message_id;
  MessageIdBytes b{};
  b[kKind] = static_cast<uint8_t>(r.kind);
  b[kTie] = static_cast<uint8_t>(r.tie & 0xFF);
  b[kTie + 1] = static_cast<uint8_t>(r.tie >> 8);
  PutDword(b.data() + kSerial, r.serial);
  PutQword(b.data() + kDupeKey, r.dupeKey);
  PutQword(b.data() + kMsgidHash, r.msgidHash);
  PutQword(b.data() + kReplyHash, r.replyHash);
  if (r.msgid.size() <= kMsgidCapacity) {
    b[kMsgid] = static_cast<uint8_t>(r.msgid.size());
    std::memcpy(b.data() + kMsgid + 1, r.msgid.data(), r.msgid.size());
  }
  b[kCheck] = CheckOf(b.data());
  return b;
}

namespace {

bool IsWhole(const uint8_t* p) {
  using namespace message_id;
  return p[kKind] != 0 && p[kKind] <= static_cast<uint8_t>(MessageIdKind::kImported) &&
         p[kCheck] == CheckOf(p) && p[kMsgid] <= kMsgidCapacity;
}

}  // namespace

std::optional<uint64_t> DecodeDupeKey(const uint8_t* p) {
  if (!IsWhole(p)) return std::nullopt;
  const uint64_t key = GetQword(p + message_id::kDupeKey);
  return key != 0 ? std::optional(key) : std::nullopt;
}

std::optional<MessageIdRecord> DecodeMessageId(const uint8_t* p) {
  using namespace message_id;
  if (!IsWhole(p)) return std::nullopt;
  MessageIdRecord r;
  r.kind = static_cast<MessageIdKind>(p[kKind]);
  r.tie = static_cast<uint16_t>(p[kTie] | p[kTie + 1] << 8);
  r.serial = GetDword(p + kSerial);
  r.dupeKey = GetQword(p + kDupeKey);
  r.msgidHash = GetQword(p + kMsgidHash);
  r.replyHash = GetQword(p + kReplyHash);
  r.msgid.assign(reinterpret_cast<const char*>(p + kMsgid + 1), p[kMsgid]);
  return r;
}

uint16_t HeaderTie(const MessageHeader& header) {
  const char zero = 0;
  uint64_t h = kFnv64Start;
  for (const auto& [field, capacity] : {std::pair{&header.date, header::kDateCapacity},
                                        std::pair{&header.time, header::kDateCapacity},
                                        std::pair{&header.subject, header::kSubjectCapacity}}) {
    const std::string_view text = std::string_view(*field).substr(0, capacity);
    h = Fnv64(text.data(), text.size(), h);
    h = Fnv64(&zero, 1, h);
  }
  return static_cast<uint16_t>(h ^ h >> 16 ^ h >> 32 ^ h >> 48);
}

uint64_t DupeKeyOf(std::string_view area, const std::optional<std::string>& msgid,
                   const MessageHeader& header, std::string_view text) {
  // Tags are matched in either letter case, as the setup's are.
  const std::string tag = platform::UpperCase(area);
  uint64_t h = Fnv64(tag.data(), tag.size());
  const char zero = 0;
  h = Fnv64(&zero, 1, h);
  if (msgid) {
    h = Fnv64("M", 1, h);
    return Fnv64(msgid->data(), msgid->size(), h);
  }
  for (const std::string* field : {&header.to, &header.from, &header.subject, &header.date, &header.time}) {
    h = Fnv64(field->data(), field->size(), h);
    h = Fnv64(&zero, 1, h);
  }
  return Fnv64(text.data(), text.size(), h);
}

std::string MsgidText(std::string_view address, uint32_t serial) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(address);
  text += ' ';
  for (int shift = 28; shift >= 0; shift -= 4) text += kHex[(serial >> shift) & 0xF];
  return text;
}

}  // namespace tarnwick::formats
