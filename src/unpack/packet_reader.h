// The packet reader: an inbound packet read through one large buffer, byte
// by byte, and its packed messages taken apart into a message header and a
// packed-message buffer; the NAME translation of the addressee.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/message_records.h"
#include "platform/files.h"
#include "formats/packet_codec.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::unpack {

// The largest read buffer (and the size used when memory allows it).
inline constexpr uint16_t kMaxReadBufferSize = 65500;

// The inbound packet being read and the reading state of the unpack run:
// one buffer for every packet, its position and whether it holds bytes of
// the current fill that have not been delivered.
struct PacketReader {
  platform::File file;          // the inbound packet file
  std::vector<uint8_t> buffer;  // the read buffer; its size is ReadBufferSize
  std::size_t index = 0;        // next byte of the fill to deliver
  std::size_t filled = 0;       // bytes in the current fill
  bool loaded = false;          // the fill holds bytes not yet delivered
  bool atEnd = false;           // a fill found no byte left in the file
};

// The read buffer size for the free memory: two thirds of it, at most
// 65,500 and at least 1 byte.
uint16_t ReadBufferSizeFor(uint64_t freeMemory);

// Resets the reading state for a packet just opened, so its first read
// fills the buffer.
void StartPacket(PacketReader& r);

// Refills the buffer from the file with up to its size in one read; a read
// failure ends the run. Leaves `loaded` clear when the file has no byte left.
void FillReadBuffer(PacketReader& r);

// The next byte of the packet; past the end of the file every byte is 0.
inline uint8_t ReadPacketByte(PacketReader& r) {
  if (!r.loaded) {
    FillReadBuffer(r);
    if (!r.loaded) return 0;
  }
  uint8_t c = r.buffer[r.index++];
  if (r.index >= r.filled) r.loaded = false;
  return c;
}

// The next byte of the packet without consuming it (0 past the end).
inline uint8_t PeekPacketByte(PacketReader& r) {
  if (!r.loaded) {
    FillReadBuffer(r);
    if (!r.loaded) return 0;
  }
  return r.buffer[r.index];
}

// Reads one packed message (called when the next byte is 2): the fixed
// header, date and text into `message` (text cut at 8,192 bytes and read on
// to its NUL), the upper-cased and translated addressee, the upper-cased
// sender, the subject cut to 40 characters and the private flag into
// `header`.
void ReadPackedMessage(RunContext& ctx, PacketReader& r, formats::MessageHeader& header,
                       formats::PackedMessageBuffer& message);

// Applies the first NAME rule whose net name equals the addressee: logs
// "  -Name translation: OLD->NEW" and sets the addressee to the local name.
void TranslateToName(RunContext& ctx, formats::MessageHeader& header);

}  // namespace tarnwick::unpack
