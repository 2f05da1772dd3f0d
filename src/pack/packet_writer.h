// The outbound packet writer: one type-2 packet per destination system in
// the outbound directory, created with its header or extended over its
// closing zero word, complete after every message.
#pragma once

#include <cstdint>
#include <string>

#include "formats/packet_codec.h"
#include "platform/files.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::pack {

// The smallest packet that may be extended: its header and EndOfPacket.
inline constexpr std::size_t kMinPacketSize = formats::kPacketHeaderSize + 2;

// "NNNNnnnn.out": net and node as four upper-case hex digits each.
std::string PacketFileName(uint16_t net, uint16_t node);

// Where the next message for net/node goes, as OpenPacket leaves it.
struct OpenedPacket {
  platform::File file;     // the packet, open while the message is written
  std::string path;        // OutboundDir + PacketFileName
  bool created = false;    // the packet was made by this call
  uint64_t resumeAt = 0;   // offset of the first byte of the message
};

// Opens the packet of net/node into `out`, with the offset where the next
// message starts: an existing packet over its EndOfPacket, a missing
// one created with its header from the clock. Logs the "Adding Message to"
// or "Message to" line and the "Writing" line. An existing packet shorter
// than 60 bytes or not ending in two zero bytes is left untouched and
// counts as one that cannot be opened (the reason is logged). Corrects
// OutboundDir (adds a separator) and stores it back. False when the packet
// cannot be used; the packet file is then closed.
bool OpenPacket(RunContext& ctx, uint16_t net, uint16_t node, OpenedPacket& out);

// Writes the finished message into the packet of its destNet/destNode in
// one write. False, after the "Error opening NMF" line, when the packet
// cannot be opened. A write that fails part-way puts the packet back as it
// was before the message (or removes the packet it created) and ends the
// run with the error's number; so does a failing close of the packet.
bool WritePackedMessage(RunContext& ctx, const formats::PackedMessageBuffer& buf);

}  // namespace tarnwick::pack
