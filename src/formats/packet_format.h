// The FidoNet type-2 packet format: every byte of the packet header and of
// a packed message's fixed header, and the text conventions. The offsets
// are for the packet codec (formats/packet_codec.h) alone; the rest of the
// program works on the decoded headers and the codec's functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnwick::formats {

// PacketHeader: 58 bytes at the start of every packet.
inline constexpr std::size_t kPacketHeaderSize = 58;
namespace packet {
inline constexpr std::size_t kOrigNode = 0;
inline constexpr std::size_t kDestNode = 2;
inline constexpr std::size_t kYear = 4;
inline constexpr std::size_t kMonth = 6;   // 0 = January
inline constexpr std::size_t kDay = 8;
inline constexpr std::size_t kHour = 10;
inline constexpr std::size_t kMinute = 12;
inline constexpr std::size_t kSecond = 14;
inline constexpr std::size_t kBaud = 16;
inline constexpr std::size_t kPacketType = 18;  // always 2
inline constexpr std::size_t kOrigNet = 20;
inline constexpr std::size_t kDestNet = 22;
inline constexpr std::size_t kProdCode = 24;  // 1 byte
inline constexpr std::size_t kSerialNo = 25;  // 1 byte
inline constexpr std::size_t kPassword = 26;  // 8 bytes
inline constexpr std::size_t kPasswordSize = 8;
inline constexpr std::size_t kOrigZone = 34;
inline constexpr std::size_t kDestZone = 36;
inline constexpr std::size_t kFill = 38;  // 20 bytes
}  // namespace packet

// The decoded packet header.
struct PacketHeader {
  uint16_t origNode = 0, destNode = 0;
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint16_t baud = 0;
  uint16_t packetType = 2;
  uint16_t origNet = 0, destNet = 0;
  uint8_t prodCode = 0, serialNo = 0;
  std::array<uint8_t, packet::kPasswordSize> password{};
  uint16_t origZone = 0, destZone = 0;
  std::array<uint8_t, 20> fill{};
};

using PacketHeaderBytes = std::array<uint8_t, kPacketHeaderSize>;

// PackedMessageHeader: the 34 fixed bytes of a packed message.
inline constexpr std::size_t kPackedHeaderSize = 34;
namespace packed {
inline constexpr std::size_t kMessageType = 0;  // always 2
inline constexpr std::size_t kOrigNode = 2;
inline constexpr std::size_t kDestNode = 4;
inline constexpr std::size_t kOrigNet = 6;
inline constexpr std::size_t kDestNet = 8;
inline constexpr std::size_t kAttribute = 10;
inline constexpr std::size_t kCost = 12;
inline constexpr std::size_t kDateTime = 14;  // 20 bytes
inline constexpr std::size_t kDateTimeSize = 20;
}  // namespace packed

// Limits of the variable fields, their NUL included.
inline constexpr std::size_t kMaxNameField = 36;
inline constexpr std::size_t kMaxSubjectField = 72;
// Bytes of text the unpack run reads of one message: more than a board's
// 65,536 lines of 80 characters with their line ends can take.
inline constexpr std::size_t kMaxStoredText = 8u << 20;

// Attribute bits.
inline constexpr uint16_t kAttrPrivate = 1;
inline constexpr uint16_t kAttrReceived = 4;

// The first byte of a packed message.
inline constexpr uint8_t kMessageStart = 2;
// Text bytes with a meaning.
inline constexpr uint8_t kNul = 0;
inline constexpr uint8_t kKludge = 1;    // starts a kludge line
inline constexpr uint8_t kLf = 10;
inline constexpr uint8_t kCr = 13;
inline constexpr uint8_t kSoftCR = 141;  // soft line break
// EndOfPacket: a 16-bit zero after the last message.
inline constexpr std::array<uint8_t, 2> kEndOfPacket{0, 0};

// The 20 bytes of dateTime, as text ("DD Mon YY  HH:MM:SS"): the month by
// its name.
using PackedDateTime = std::array<uint8_t, packed::kDateTimeSize>;
inline constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The decoded fixed header of a packed message.
struct PackedMessageHeader {
  uint16_t messageType = 2;
  uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0;
  uint16_t attribute = 0, cost = 0;
  PackedDateTime dateTime{};
};


}  // namespace tarnwick::formats
