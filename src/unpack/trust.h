// What the unpack run takes from the network: a type-2 packet addressed to
// this system that carries the password set for its sender, echomail from
// a system linked to its area, netmail for this system. A packet refused
// whole is renamed and kept; a message refused on its own goes to the hold
// packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/packet_codec.h"
#include "run/settings.h"

namespace tarnwick::unpack {

// Why a packet is refused as a whole.
enum class PacketTrust {
  kTaken,
  kNotAPacket,  // its bytes are no type-2 packet: kept as .bad
  kRefused,     // a packet, but not for this system or not from whom it says: kept as .sec
};
struct PacketCheck {
  PacketTrust trust = PacketTrust::kTaken;
  std::string why;  // for the line, never a password
};

// Checks the packet's header and the word where its first message must
// begin (`first`, the bytes of the file from offset 58 on, `got` of them).
PacketCheck CheckPacket(const SetupConfig& cfg, const formats::PacketHeader& header,
                        const uint8_t* first, std::size_t got);

// The extension a refused packet is renamed to: ".bad" or ".sec".
const char* RefusedExtension(PacketTrust trust);

// Why a message of the packet may not be stored on a board, or empty when
// it may: echomail from a system that is not linked to its area (or no link
// of this system at all, for an area it does not carry), netmail for another
// system (its INTL line, or the packed destination) or for a point of this
// one (TOPT).
// `area` is set to the message's area tag (empty for netmail).
std::string MessageRefusal(const SetupConfig& cfg, const formats::PacketHeader& packet,
                           const formats::PackedMessage& message, std::string& area);

}  // namespace tarnwick::unpack
