/*
 * Converts the packet header and a packed message's fixed header between structs and bytes, field
 * by field at fixed offsets. As numbers pass through PutWord and GetWord, the byte layout does not
 * depend on how the compiler pads the structs. Each encoder and its decoder mirror each other, so
 * a change of offset or width has to be made in both.
 */
#include "formats/packet_format.h"

#include <algorithm>

#include "formats/message_records.h"

namespace tarnwick::formats {

using formats::GetWord;
using formats::PutWord;

// The fields leave no gap: the last word ends at byte 37 and `fill` takes 38 to 57, so all 58
// bytes come from `h`.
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
  // The password goes in as 8 raw bytes, with neither a length byte nor an added NUL.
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

// Reads bytes 0 to 33 of `in` without a length check; the caller must have that many.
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
  // All 20 bytes are copied, those behind the date's NUL included, so encoding the result gives
  // the same bytes again.
  std::copy_n(in + kDateTime, kDateTimeSize, h.dateTime.begin());
  return h;
}

}  // namespace tarnwick::formats
