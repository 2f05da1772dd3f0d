// The packet codec: the packet header and packed messages read from and
// written into type-2 packets. The byte input a packet is read through,
// piece by piece; the reader that takes a packed message apart into its
// fields; the writer that puts one together as it goes into a packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/packet_format.h"

namespace tarnwick::formats {

// The packet header and a packed message's fixed header, field by field.
PacketHeaderBytes EncodePacketHeader(const PacketHeader& h);
PacketHeader DecodePacketHeader(const PacketHeaderBytes& b);
void EncodePackedHeader(const PackedMessageHeader& h, uint8_t* out34);
PackedMessageHeader DecodePackedHeader(const uint8_t* in34);

// The bytes of a packet after its header, as its owner hands them over:
// `fill` gives the next piece each time the one in hand is used up, an empty
// piece when there is no byte left; it is not called again after that.
// Past the end every byte reads as zero.
struct PacketInput {
  std::function<std::span<const uint8_t>()> fill;
  const uint8_t* bytes = nullptr;  // the piece in hand
  std::size_t filled = 0;          // its size
  std::size_t index = 0;           // the next byte of it to deliver
  uint64_t before = 0;             // bytes of the pieces before it
  bool ended = false;              // `fill` gave its empty piece
  bool pastEnd = false;            // a byte past the end was read
};

// An input of bytes that are all in memory, given as one piece.
PacketInput InputOfBytes(std::span<const uint8_t> bytes);

// Takes the next piece from `fill`; false when there is none.
bool NextPiece(PacketInput& in);

// The next byte of the input; past the end every byte is 0.
inline uint8_t ReadPacketByte(PacketInput& in) {
  if (in.index < in.filled || NextPiece(in)) return in.bytes[in.index++];
  in.pastEnd = true;
  return 0;
}

// The next byte without taking it (0 past the end).
inline uint8_t PeekPacketByte(PacketInput& in) {
  if (in.index < in.filled || NextPiece(in)) return in.bytes[in.index];
  return 0;
}

// True when the input has no byte left.
inline bool AtEndOfInput(PacketInput& in) { return in.index >= in.filled && !NextPiece(in); }

// Bytes taken from the input so far.
inline uint64_t InputOffset(const PacketInput& in) { return in.before + in.index; }

// A field of a packed message that does not end (in its NUL) within its
// size: the message is damaged, and what follows it is no field of it.
enum class FieldFault : uint8_t { kNone, kTo, kFrom, kSubject };

// One packed message as the reader takes it apart.
struct PackedMessage {
  // The fixed header; the dateTime bytes after the field's NUL are zero.
  PackedMessageHeader header;
  std::string to, from, subject;  // the field bytes, without their NUL
  std::string text;               // the text bytes kept, its NUL included when kept
  // The field that has no NUL within its size; the reader stops there.
  FieldFault fault = FieldFault::kNone;
  // The text names its character set in a CHRS line (the unpack run put it
  // into code page 437).
  bool charsetNamed = false;
};

// Where the input ended inside a packed message.
enum class PacketEnd : uint8_t {
  kNone,     // the message is whole
  kHeader,   // in the fixed header or its date
  kTo,       // in toUserName
  kFrom,     // in fromUserName
  kSubject,  // in the subject
  kText,     // in the text
};

// Keeps every byte of the text.
inline constexpr std::size_t kWholeText = ~std::size_t{0};

// Reads one packed message from its first byte: 14 fixed bytes, dateTime up
// to and including its NUL but at most 20 bytes, toUserName and
// fromUserName of at most 36 bytes and the subject of at most 72, each up
// to and including its NUL, then the text to its NUL. Of the text the first
// `maxText` bytes are kept, its NUL among them when it lies within them;
// the rest is read to the NUL and dropped. A field that ends past the end
// of the input ends at the zero read there. A name or subject without its
// NUL within its size is noted in `m.fault`, and nothing after it is read.
// Returns where the input ended, kNone when the message lies whole in it.
PacketEnd ReadPackedMessage(PacketInput& in, std::size_t maxText, PackedMessage& m);

// A packed message as it goes into a packet: the 34-byte fixed header, the
// names, the subject and the text, and after FinishPackedMessage the text's
// NUL and EndOfPacket. It grows as needed, so no message is ever cut.
struct PackedMessageBuffer {
  std::vector<uint8_t> data;
};

// Starts the buffer afresh with the encoded fixed header.
void StartPackedMessage(PackedMessageBuffer& buf, const PackedMessageHeader& h);
// Appends bytes of the text. A NUL would end the field in the packet and
// make the receiver misread everything after it, so NUL bytes are left out.
void AppendPackedText(PackedMessageBuffer& buf, std::string_view text);
// Appends toUserName or fromUserName: its bytes without NULs, cut to the
// 35 bytes that the field holds before its NUL, then the NUL. Receivers
// take a longer name for a damaged packet, or read it into the next field.
void AppendPackedName(PackedMessageBuffer& buf, std::string_view name);
// Appends the subject the same way, cut to 71 bytes before its NUL.
void AppendPackedSubject(PackedMessageBuffer& buf, std::string_view subject);
// Appends the NUL that ends the text and EndOfPacket; the buffer then holds
// the whole record as it goes into a packet.
void FinishPackedMessage(PackedMessageBuffer& buf);

// Sets destNet and destNode of a started buffer; nothing else changes.
void SetPackedDestination(PackedMessageBuffer& buf, uint16_t net, uint16_t node);

// The RecordHash of a finished record with its destination left out (as
// if it were 0/0) and without its EndOfPacket, which the next message in
// the packet overwrites: the same for every copy of one message, as long
// as the copy stays in its packet.
uint64_t PackedCopyHash(PackedMessageBuffer& buf);
// The same of a record's bytes, which may be changed in between.
uint64_t PackedCopyHash(uint8_t* record, std::size_t size);

}  // namespace tarnwick::formats
