#include "unpack/packet_reader.h"

#include <algorithm>
#include <cstring>

#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "platform/text.h"

namespace tarnwick::unpack {
namespace {

// Reads a name field: at most 36 bytes, up to and including its NUL, each
// byte upper-cased while it is read.
void ReadName(PacketReader& r, std::string& name) {
  name.clear();
  for (std::size_t i = 0; i < formats::kMaxNameField; ++i) {
    uint8_t c = ReadPacketByte(r);
    if (c == formats::kNul) break;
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

// Takes bytes up to and including the first NUL, at most `max` of them,
// straight from the fills of the buffer, appending them to `out` (or
// dropping them when `out` is null); past the end of the file a NUL is
// taken. Returns the count.
std::size_t TakeUntilNul(PacketReader& r, std::vector<uint8_t>* out, std::size_t max, bool& sawNul) {
  std::size_t taken = 0;
  sawNul = false;
  while (taken < max) {
    if (!r.loaded) FillReadBuffer(r);
    if (!r.loaded) {
      if (out) out->push_back(formats::kNul);
      ++taken;
      sawNul = true;
      break;
    }
    const uint8_t* from = r.buffer.data() + r.index;
    const std::size_t want = std::min(r.filled - r.index, max - taken);
    const void* nul = std::memchr(from, formats::kNul, want);
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - from) + 1 : want;
    if (out) out->insert(out->end(), from, from + n);
    taken += n;
    r.index += n;
    if (r.index >= r.filled) r.loaded = false;
    if (nul) {
      sawNul = true;
      break;
    }
  }
  return taken;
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

void ReadPackedMessage(RunContext& ctx, PacketReader& r, formats::MessageHeader& header,
                       formats::PackedMessageBuffer& message) {
  std::vector<uint8_t>& data = message.data;
  data.reserve(formats::kPackedBufferSize);
  data.assign(formats::kPackedHeaderSize, 0);  // the text is appended as it is read
  uint8_t* d = data.data();

  for (std::size_t i = 0; i < formats::packed::kDateTime; ++i) d[i] = ReadPacketByte(r);
  for (std::size_t i = 0; i < formats::packed::kDateTimeSize; ++i) {
    uint8_t c = ReadPacketByte(r);
    d[formats::packed::kDateTime + i] = c;
    if (c == formats::kNul) break;
  }

  ReadName(r, header.to);
  TranslateToName(ctx, header);
  ReadName(r, header.from);  // the sender is never translated

  header.subject.clear();
  for (std::size_t i = 0; i < formats::kMaxSubjectField; ++i) {
    uint8_t c = ReadPacketByte(r);
    if (c == formats::kNul) break;
    if (header.subject.size() < formats::header::kSubjectCapacity)
      header.subject.push_back(static_cast<char>(c));
  }

  bool sawNul = false;
  TakeUntilNul(r, &data, formats::kMaxStoredText, sawNul);
  if (!sawNul) {
    // The rest of a longer text is read to its NUL and dropped.
    while (!sawNul) TakeUntilNul(r, nullptr, formats::kMaxStoredText, sawNul);
  }

  if (formats::GetWord(data.data() + formats::packed::kAttribute) & formats::kAttrPrivate) header.isPrivate = 1;
}

void TranslateToName(RunContext& ctx, formats::MessageHeader& header) {
  for (const NameTranslation& rule : ctx.cfg.nameTranslations) {
    if (!SameName(rule.netName, header.to)) continue;
    LogLine(ctx, "  -Name translation: " + header.to + "->" + rule.localName);
    header.to = platform::Cap(rule.localName, formats::header::kNameCapacity);
    return;
  }
}

}  // namespace tarnwick::unpack
