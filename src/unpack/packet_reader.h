// The packet reader of the unpack run: an inbound packet read through one
// large buffer, its packed messages taken apart by the packet codec into
// the message header (names upper-cased, the addressee translated, the
// subject cut to 40 characters, the private flag) and the decoded message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/message_records.h"
#include "formats/packet_codec.h"
#include "platform/charset_converter.h"
#include "platform/files.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::unpack {

// The largest read buffer (and the size used when memory allows it).
inline constexpr uint16_t kMaxReadBufferSize = 65500;

// The inbound packet being read: its file and the one read buffer used for
// every packet of the run.
struct PacketReader {
  platform::File file;          // the inbound packet file
  std::vector<uint8_t> buffer;  // the read buffer; its size is ReadBufferSize
  // The run's converter from the character sets messages name, and room
  // for a converted field.
  platform::CodePage437Converter charsets;
  std::string converted;
  bool atEnd = false;           // a fill found the end of the file
  int readError = 0;            // the DOS error of a fill that failed
};

// The read buffer size for the free memory: two thirds of it, at most
// 65,500 and at least 1 byte.
uint16_t ReadBufferSizeFor(uint64_t freeMemory);

// The input of a packet just opened, read through the buffer from the
// file's position on; its first read fills the buffer. The input refers to
// `r`, which must outlive it.
formats::PacketInput StartPacket(PacketReader& r);

// Fills the buffer from the file with up to its size in one read. The
// fill's bytes, none when the file has no byte left; after a short fill
// nothing is read again. A read that fails is kept in `readError` and
// gives no byte: the packet then ends there for its reader, and the caller
// must not take the message in hand for whole.
std::span<const uint8_t> FillReadBuffer(PacketReader& r);

// Reads one packed message (called when the next byte is 2): the fixed
// header, date and text into `message` (the whole text; one longer than
// kMaxStoredText, more than any board can hold, is read on to its NUL and
// `textCut` set), its names, subject and text put into code page 437 from
// the character set its CHRS line names, the upper-cased and translated
// addressee, the upper-cased sender, the subject cut to 40 characters and
// the private flag into `header`.
formats::PacketEnd ReadPackedMessage(RunContext& ctx, PacketReader& reader,
                                     formats::PacketInput& in, formats::MessageHeader& header,
                                     formats::PackedMessage& message, bool* textCut = nullptr);

// Puts the names, subject and text of a message into code page 437 from the
// character set its CHRS line names (one iconv cannot read, or none, leaves
// them as they are).
void IntoCodePage437(PacketReader& reader, formats::PackedMessage& message);

// Applies the first NAME rule whose net name equals the addressee: logs
// "  -Name translation: OLD->NEW" and sets the addressee to the local name.
void TranslateToName(RunContext& ctx, formats::MessageHeader& header);

}  // namespace tarnwick::unpack
