#include "unpack/packet_reader.h"

#include <optional>

#include "formats/charset.h"

#include <algorithm>

#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "platform/text.h"

namespace tarnwick::unpack {
namespace {

// The name in upper case, byte by byte.
void UpperName(const std::string& field, std::string& name) {
  name.clear();
  for (char c : field) name.push_back(static_cast<char>(platform::UpperChar(static_cast<uint8_t>(c))));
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

formats::PacketInput StartPacket(PacketReader& r) {
  r.atEnd = false;
  r.readError = 0;
  formats::PacketInput in;
  in.fill = [&r] { return FillReadBuffer(r); };
  return in;
}

std::span<const uint8_t> FillReadBuffer(PacketReader& r) {
  if (r.atEnd || r.buffer.empty()) return {};
  std::size_t got = 0;
  if (int err = platform::ReadSome(r.file, r.buffer.data(), r.buffer.size(), got)) {
    r.readError = err;
    r.atEnd = true;
    return {};
  }
  // A short fill reached the end of the file: nothing is read again, and
  // the bytes past it read as zero.
  r.atEnd = got < r.buffer.size();
  return {r.buffer.data(), got};
}

void IntoCodePage437(PacketReader& reader, formats::PackedMessage& message) {
  const std::optional<formats::Chrs> chrs = formats::ChrsOf(message.text);
  message.charsetNamed = chrs.has_value();
  if (!chrs || formats::IsCodePage437(chrs->identifier)) return;
  const std::optional<std::string_view> charset = formats::IconvNameOf(chrs->identifier);
  if (!charset) return;  // a set not known here is taken as code page 437
  for (std::string* field : {&message.to, &message.from, &message.subject, &message.text})
    if (reader.charsets.Convert(*charset, *field, reader.converted)) field->swap(reader.converted);
}

formats::PacketEnd ReadPackedMessage(RunContext& ctx, PacketReader& reader,
                                     formats::PacketInput& in, formats::MessageHeader& header,
                                     formats::PackedMessage& message, bool* textCut) {
  const formats::PacketEnd end = formats::ReadPackedMessage(in, formats::kMaxStoredText, message);
  if (textCut)
    *textCut = message.text.size() >= formats::kMaxStoredText &&
               (message.text.empty() || message.text.back() != '\0');
  message.charsetNamed = false;
  if (end == formats::PacketEnd::kNone && message.fault == formats::FieldFault::kNone)
    IntoCodePage437(reader, message);
  UpperName(message.to, header.to);
  TranslateToName(ctx, header);
  UpperName(message.from, header.from);  // the sender is never translated
  header.subject.assign(message.subject, 0, formats::header::kSubjectCapacity);
  if (message.header.attribute & formats::kAttrPrivate) header.isPrivate = 1;
  return end;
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
