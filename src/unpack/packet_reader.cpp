#include "unpack/packet_reader.h"

#include <algorithm>

#include "bbsfiles/log.h"
#include "config/run_context.h"
#include "config/run_control.h"
#include "platform/text.h"

namespace tarnwick::unpack {
namespace {

// Reads a name field: at most 36 bytes, up to and including its NUL, each
// byte upper-cased while it is read.
void ReadName(PacketReader& r, std::string& name) {
  name.clear();
  for (std::size_t i = 0; i < kMaxNameField; ++i) {
    uint8_t c = ReadPacketByte(r);
    if (c == kNul) break;
    name.push_back(static_cast<char>(platform::UpperChar(c)));
  }
}

// Equal under UpperCase, byte for byte and of the same length.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (platform::UpperChar(static_cast<unsigned char>(a[i])) !=
        platform::UpperChar(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

uint16_t ReadBufferSizeFor(uint64_t freeMemory) {
  // Worked in 64 bits: the host's memory is far beyond what 32 bits hold.
  uint64_t twoThirds = freeMemory / 3 * 2 + (freeMemory % 3) * 2 / 3;
  uint64_t size = std::min<uint64_t>(twoThirds, kMaxReadBufferSize);
  return static_cast<uint16_t>(std::max<uint64_t>(size, 1));
}

void StartPacket(PacketReader& r) {
  r.index = 0;
  r.filled = 0;
  r.loaded = false;
  r.atEnd = false;
}

void FillReadBuffer(PacketReader& r) {
  r.index = 0;
  r.filled = 0;
  r.loaded = false;
  if (r.atEnd || r.buffer.empty()) return;
  std::size_t got = 0;
  CheckIo(platform::ReadSome(r.file, r.buffer.data(), r.buffer.size(), got));
  r.filled = got;
  r.loaded = got > 0;
  // A short fill reached the end of the file: nothing is read again, and
  // the bytes past it read as zero.
  r.atEnd = got < r.buffer.size();
}

void ReadPackedMessage(RunContext& ctx, PacketReader& r, bbs::MessageHeader& header,
                       PackedMessageBuffer& message) {
  std::vector<uint8_t>& data = message.data;
  data.assign(kPackedBufferSize, 0);
  uint8_t* d = data.data();

  for (std::size_t i = 0; i < packed::kDateTime; ++i) d[i] = ReadPacketByte(r);
  for (std::size_t i = 0; i < packed::kDateTimeSize; ++i) {
    uint8_t c = ReadPacketByte(r);
    d[packed::kDateTime + i] = c;
    if (c == kNul) break;
  }

  ReadName(r, header.to);
  TranslateToName(ctx, header);
  ReadName(r, header.from);  // the sender is never translated

  header.subject.clear();
  for (std::size_t i = 0; i < kMaxSubjectField; ++i) {
    uint8_t c = ReadPacketByte(r);
    if (c == kNul) break;
    if (header.subject.size() < bbs::header::kSubjectCapacity)
      header.subject.push_back(static_cast<char>(c));
  }

  uint8_t* text = d + kPackedHeaderSize;
  std::size_t stored = 0;
  while (stored < kMaxStoredText) {
    uint8_t c = ReadPacketByte(r);
    text[stored++] = c;
    if (c == kNul) break;
  }
  if (stored == kMaxStoredText && text[stored - 1] != kNul) {
    while (ReadPacketByte(r) != kNul) {
    }
  }

  if (bbs::GetWord(d + packed::kAttribute) & kAttrPrivate) header.isPrivate = 1;
  data.resize(kPackedHeaderSize + stored);
}

void TranslateToName(RunContext& ctx, bbs::MessageHeader& header) {
  for (const NameTranslation& rule : ctx.cfg.nameTranslations) {
    if (!SameName(rule.netName, header.to)) continue;
    bbs::LogLine(ctx, "  -Name translation: " + header.to + "->" + rule.localName);
    header.to = platform::Cap(rule.localName, bbs::header::kNameCapacity);
    return;
  }
}

}  // namespace tarnwick::unpack
