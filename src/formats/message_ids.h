// The message-id file beside a board (STEM.mid): for every header record,
// at the same index, what FidoNet knows the message by, which the BBS's own
// records have no room for: the MSGID serial the pack run gave a message
// written on the BBS, and for a message that came from the network its
// MSGID (for the REPLY line of an answer), the hash of its REPLY (for the
// threads) and its dupe key (for the dupe check).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/message_records.h"

namespace tarnwick::formats {

inline constexpr char kMessageIdExtension[] = ".mid";
inline constexpr std::size_t kMessageIdRecordSize = 72;
namespace message_id {
inline constexpr std::size_t kKind = 0;       // byte: MessageIdKind
inline constexpr std::size_t kCheck = 1;      // byte: the other 71 bytes added up
inline constexpr std::size_t kTie = 2;        // word: HeaderTie of the header it was written for
inline constexpr std::size_t kSerial = 4;     // dword: the MSGID serial we gave it
inline constexpr std::size_t kDupeKey = 8;    // qword
inline constexpr std::size_t kMsgidHash = 16;  // qword: of its MSGID text, 0 without one
inline constexpr std::size_t kReplyHash = 24;  // qword: of its REPLY text, 0 without one
inline constexpr std::size_t kMsgid = 32;     // counted (byte length, then up to 39 bytes)
inline constexpr std::size_t kMsgidCapacity = 39;
}  // namespace message_id

enum class MessageIdKind : uint8_t {
  kNone = 0,      // nothing known (a later part, a message of the BBS not sent yet)
  kSent = 1,      // written on the BBS and sent with the MSGID serial
  kImported = 2,  // came from the network
};

struct MessageIdRecord {
  MessageIdKind kind = MessageIdKind::kNone;
  uint16_t tie = 0;
  uint32_t serial = 0;
  uint64_t dupeKey = 0, msgidHash = 0, replyHash = 0;
  std::string msgid;  // <= 39 bytes; a longer one is not kept (no REPLY to it)
};
using MessageIdBytes = std::array<uint8_t, kMessageIdRecordSize>;
MessageIdBytes EncodeMessageId(const MessageIdRecord& r);
// The record, or nothing for one never written (zeros) or that fails its
// check.
std::optional<MessageIdRecord> DecodeMessageId(const uint8_t* bytes);
// The dupe key alone of a record that passes its check; nothing for a record
// never written, that fails its check or has no key.
std::optional<uint64_t> DecodeDupeKey(const uint8_t* bytes);

// What ties a record to the header it was written for: a hash of the
// header's date, time and subject as the header file holds them (none of
// which the program or the BBS changes once the message is written). A
// record whose tie differs from its header's belongs to another message
// (the BBS renumbered its messages since) and is not used for it.
uint16_t HeaderTie(const MessageHeader& header);

// The key a message is known by in its area: its area and MSGID (`msgid`,
// the text after the kludge's name, blanks trimmed), or without one a hash
// of its area, names, subject, date and text.
uint64_t DupeKeyOf(std::string_view area, const std::optional<std::string>& msgid,
                   const MessageHeader& header, std::string_view text);

// The kludge lines of a message's identity, and the MSGID text this system
// gives its own messages: "<address> <serial in eight hex digits>".
inline constexpr char kMsgidKludge[] = "\1MSGID: ";
inline constexpr char kReplyKludge[] = "\1REPLY: ";
std::string MsgidText(std::string_view address, uint32_t serial);

}  // namespace tarnwick::formats
