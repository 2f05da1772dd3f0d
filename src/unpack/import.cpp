#include "unpack/import.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "bbsfiles/area_files.h"
#include "bbsfiles/board.h"
#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "locking/locking.h"
#include "platform/dos_errors.h"
#include "platform/text.h"

namespace tarnwick::unpack {
namespace {

// The largest line index and message count that the 16-bit fields of a
// header and of a pointer entry can hold.
constexpr uint64_t kMaxLineRecords = 65536;
constexpr uint64_t kMaxMessages = 65535;

// The bytes that always form a token of their own.
constexpr std::array<bool, 256> kDelimiters = [] {
  std::array<bool, 256> t{};
  for (uint8_t c : {formats::kNul, formats::kKludge, formats::kLf, formats::kCr, uint8_t{' '}, formats::kSoftCR}) t[c] = true;
  return t;
}();

bool IsDelimiter(uint8_t c) { return kDelimiters[c]; }

// The delimiters that end a run of words and blanks.
bool IsControl(uint8_t c) { return c != ' ' && kDelimiters[c]; }

// The bytes of a word read on a big-endian host, in little-endian order.
constexpr uint64_t LittleEndian(uint64_t word) {
  uint64_t out = 0;
  for (int k = 0; k < 8; ++k) out = (out << 8) | ((word >> (8 * k)) & 0xFF);
  return out;
}

// The index of the first control byte of text[from, limit), or `limit`.
// Eight bytes are tested at a time, read as a little-endian word: only a
// byte below 14 or above 127 can be a control byte (they are 0, 1, 10, 13
// and 141). The test marks every such byte, and may mark a byte above a
// marked one as well, never less; each marked byte is looked at in turn.
std::size_t EndOfRun(const char* text, std::size_t from, std::size_t limit) {
  constexpr uint64_t kOnes = ~uint64_t{0} / 255;
  constexpr uint64_t kHighBits = kOnes * 0x80;
  std::size_t end = from;
  while (end + 8 <= limit) {
    uint64_t word;
    std::memcpy(&word, text + end, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = LittleEndian(word);
    uint64_t marks = (((word - kOnes * 14) & ~word) | word) & kHighBits;
    while (marks != 0) {
      const std::size_t k = static_cast<std::size_t>(std::countr_zero(marks)) / 8;
      if (IsControl(static_cast<uint8_t>(text[end + k]))) return end + k;
      marks &= marks - 1;
    }
    end += 8;
  }
  while (end < limit && !IsControl(static_cast<uint8_t>(text[end]))) ++end;
  return end;
}

// Takes the next token: a delimiter byte alone (NUL past the end of the
// text), or the run of other bytes up to the next delimiter, of which the
// first 80 are kept.
void NextTextToken(ImportState& s) {
  static constexpr char kPastTheEnd[1] = {'\0'};
  const char* text = s.text.data();
  const std::size_t length = s.text.size();
  const std::size_t at = s.position - 1;  // index of the byte at the position
  if (at >= length) {
    s.token = std::string_view(kPastTheEnd, 1);
    ++s.position;
    return;
  }
  if (IsDelimiter(static_cast<uint8_t>(text[at]))) {
    s.token = std::string_view(text + at, 1);
    ++s.position;
    return;
  }
  std::size_t end = at + 1;
  while (end < length && !IsDelimiter(static_cast<uint8_t>(text[end]))) ++end;
  s.token = std::string_view(text + at, std::min<std::size_t>(end - at, formats::kLineCapacity));
  s.position = end + 1;
}

uint8_t FirstByte(const ImportState& s) {
  return s.token.empty() ? 0 : static_cast<uint8_t>(s.token[0]);
}

// True when the token in hand is the single byte `c`.
bool TokenIs(const ImportState& s, uint8_t c) {
  return s.token.size() == 1 && static_cast<uint8_t>(s.token[0]) == c;
}

// Appends a line record as formats::EncodeLine lays it out, in place.
void AppendRecord(ImportState& s, std::string_view line, uint8_t marker) {
  static constexpr formats::LineRecord kBlank{};
  uint8_t* rec = s.records.emplace_back(kBlank).data();  // zero bytes, copied as a whole
  const std::size_t length = std::min(line.size(), formats::kLineCapacity);
  rec[formats::kLineLength] = static_cast<uint8_t>(length);
  // Eight bytes at a time: a short copy of unknown length is slow when the
  // compiler makes a string instruction of it.
  uint8_t* to = rec + formats::kLineText;
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) std::memcpy(to + i, line.data() + i, 8);
  for (; i < length; ++i) to[i] = static_cast<uint8_t>(line[i]);
  if (length < formats::kLineCapacity) to[length] = marker;
}

std::size_t RecordCount(const ImportState& s) { return s.records.size(); }

// Stores a line, first closing the current part with the continuation
// notice when the part is full.
void StoreLine(ImportState& s, std::string_view line, uint8_t marker, uint16_t maxMessageLines) {
  if (s.linesInPart >= static_cast<uint16_t>(maxMessageLines - 1)) {
    AppendRecord(s, kContinuationNotice, kHardLineEnd);
    ++s.linesInPart;
    s.partEnds.push_back(RecordCount(s));
    s.linesInPart = 0;
  }
  AppendRecord(s, line, marker);
  ++s.linesInPart;
}

// A line whose text before its first colon is exactly SEEN-BY.
bool IsSeenByLine(std::string_view line) {
  std::size_t pos = 1;
  return platform::NextToken(line, ':', pos) == "SEEN-BY";
}

// Ends the line in progress before the token in hand: a CR ends it hard, a
// token that does not fit wraps it (a token of 75 or more is split so that
// the line gets 74 characters).
void BreakLine(ImportState& s, bool stripSeenBy, uint16_t maxMessageLines) {
  bool hard = TokenIs(s, formats::kCr);
  if (s.token.size() >= kLineWrapWidth) {
    std::size_t t = s.lineInProgress.size();
    if (t < kLineWrapWidth - 1) {
      std::size_t take = kLineWrapWidth - 1 - t;
      s.lineInProgress.append(s.token.substr(0, take));
      s.token.remove_prefix(take);
    }
  }
  if (!(stripSeenBy && IsSeenByLine(s.lineInProgress)))
    StoreLine(s, s.lineInProgress, hard ? kHardLineEnd : kSoftLineEnd, maxMessageLines);
  s.lineInProgress.clear();
  if (hard) NextTextToken(s);
}

bool DoesNotFit(const ImportState& s) {
  return s.token.size() + s.lineInProgress.size() > kLineWrapWidth;
}

// No run to take at once.
constexpr std::size_t kNoRun = ~std::size_t{0};

// With a word or blank in hand: when the words and blanks from it up to the
// next control byte all fit on the line, and each of them would be handled
// inside the main loop, the index of that control byte; kNoRun otherwise.
std::size_t FittingRunEnd(const ImportState& s) {
  const char* text = s.text.data();
  const std::size_t length = s.text.size();
  if (s.position > length + 1) return kNoRun;  // the NUL past the end of the text
  const std::size_t start = static_cast<std::size_t>(s.token.data() - text);
  const std::size_t tokenEnd = start + s.token.size();
  if (tokenEnd != s.position - 1) return kNoRun;  // the token was cut from a longer run
  if (s.lineInProgress.size() >= kLineWrapWidth) return kNoRun;
  // Only as far as the line has room: a longer run does not fit anyway.
  const std::size_t limit = std::min(length, start + kLineWrapWidth - s.lineInProgress.size() + 1);
  const std::size_t end = EndOfRun(text, tokenEnd, limit);
  // The loop handles a token only while two bytes follow it.
  if (end + 2 > length || s.lineInProgress.size() + (end - start) > kLineWrapWidth ||
      (end < length && !IsControl(static_cast<uint8_t>(text[end]))))
    return kNoRun;
  return end;
}

// Takes the fitting run that ends at `end`, exactly as taking its words one
// after another does: appends it and takes the control byte after it as
// the next token. At the start of a line, a run ended by a CR after which
// the loop goes on is stored as the line at once, and the token after the
// CR is taken, as breaking the line at the CR does.
void TakeFittingRun(ImportState& s, std::size_t end, bool stripSeenBy, uint16_t maxMessageLines) {
  const char* text = s.text.data();
  const std::size_t start = static_cast<std::size_t>(s.token.data() - text);
  const std::string_view run(text + start, end - start);
  s.position = end + 2;
  if (s.lineInProgress.empty() && end + 2 < s.text.size() && static_cast<uint8_t>(text[end]) == formats::kCr) {
    if (!(stripSeenBy && IsSeenByLine(run))) StoreLine(s, run, kHardLineEnd, maxMessageLines);
    NextTextToken(s);
    return;
  }
  s.lineInProgress.append(run);
  s.token = std::string_view(text + end, 1);
}

bool IsWeekdayForm(uint8_t first) {
  return first == 'F' || first == 'M' || first == 'S' || first == 'T' || first == 'W';
}

// A date byte that carries a character (a short date field has NULs).
bool Carries(uint8_t c) { return c != ' ' && c != formats::kNul; }

}  // namespace

void BeginText(ImportState& s, std::string_view text) {
  s.text = text;
  s.position = 1;
  s.areaTag.clear();
  s.hasAreaLine = false;
  s.lineInProgress.clear();
  s.linesInPart = 0;
  NextTextToken(s);
}

bool ReadAreaLine(ImportState& s) {
  std::size_t q = 1;
  if (platform::NextToken(s.token, ':', q) != "AREA") return false;  // netmail
  if (q > s.token.size()) {
    NextTextToken(s);
    while (TokenIs(s, ' ')) NextTextToken(s);
  }
  s.areaTag = s.token.find(':') != std::string_view::npos ? platform::NextToken(s.token, ' ', q)
                                                          : std::string(s.token);
  s.hasAreaLine = true;
  NextTextToken(s);
  if (TokenIs(s, formats::kCr)) NextTextToken(s);
  if (TokenIs(s, formats::kLf)) NextTextToken(s);
  return true;
}

void StoreText(ImportState& s, std::string_view originLine, bool stripSeenBy,
               uint16_t maxMessageLines) {
  s.records.clear();
  s.partEnds.clear();
  s.records.reserve(s.text.size() / 40 + 4);
  s.lineInProgress.reserve(2 * formats::kLineCapacity);
  StoreLine(s, originLine, kHardLineEnd, maxMessageLines);
  s.lineInProgress.clear();

  while (FirstByte(s) != formats::kNul && s.position < s.text.size()) {
    const uint8_t single = s.token.size() == 1 ? static_cast<uint8_t>(s.token[0]) : 0;
    if (single == formats::kCr || DoesNotFit(s)) {
      BreakLine(s, stripSeenBy, maxMessageLines);
    } else if (single == formats::kLf || single == formats::kSoftCR) {
      NextTextToken(s);
    } else if (single == formats::kKludge) {
      do NextTextToken(s);
      while (!TokenIs(s, formats::kCr) && !TokenIs(s, formats::kSoftCR) && !TokenIs(s, formats::kNul));
      s.lineInProgress.clear();
      if (TokenIs(s, formats::kCr) || TokenIs(s, formats::kLf)) NextTextToken(s);
    } else if (const std::size_t end = FittingRunEnd(s); end != kNoRun) {
      TakeFittingRun(s, end, stripSeenBy, maxMessageLines);
    } else {
      s.lineInProgress += s.token;
      NextTextToken(s);
    }
  }
  // The text's last word, when no line end follows it, stays in the message.
  if (!IsDelimiter(FirstByte(s))) {
    while (DoesNotFit(s)) BreakLine(s, stripSeenBy, maxMessageLines);
    s.lineInProgress += s.token;
  }
  AppendRecord(s, s.lineInProgress, kHardLineEnd);  // the final line, written directly
  ++s.linesInPart;
}

std::string OriginAddressLine(const formats::PackedMessageHeader& h) {
  return "ORIGIN:" + platform::NumberText(h.origNet) + "/" + platform::NumberText(h.origNode) + " ";
}

std::string ConvertPacketDate(const formats::PackedDateTime& dateTime) {
  auto d = [&dateTime](std::size_t k) { return dateTime[k - 1]; };  // d[1]..d[20]
  const std::size_t o = IsWeekdayForm(d(1)) ? 4 : 0;
  std::string r = "00/00/00";
  auto put = [&r](std::size_t k, uint8_t c) {
    if (c != formats::kNul) r[k - 1] = static_cast<char>(c);
  };
  if (d(o + 1) != ' ') put(4, d(o + 1));
  put(5, d(o + 2));
  put(7, d(o + 8));
  put(8, d(o + 9));
  static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 0; m < 12; ++m) {
    const char* name = kMonths[m];
    if (d(o + 4) == static_cast<uint8_t>(name[0]) && d(o + 5) == static_cast<uint8_t>(name[1]) &&
        d(o + 6) == static_cast<uint8_t>(name[2])) {
      r[0] = static_cast<char>('0' + (m + 1) / 10);
      r[1] = static_cast<char>('0' + (m + 1) % 10);
      break;
    }
  }
  return r;
}

std::string ConvertPacketTime(const formats::PackedDateTime& dateTime) {
  const std::size_t s = IsWeekdayForm(dateTime[0]) ? 15 : 12;
  std::string r = "00:00:00";
  for (std::size_t i = s; i <= s + 7; ++i)
    if (i < dateTime.size() && Carries(dateTime[i - 1])) r[i - s] = static_cast<char>(dateTime[i - 1]);
  return r;
}

void ConvertMessage(const formats::PackedMessage& message, const ConversionRules& rules,
                    formats::MessageHeader& header, ImportState& s) {
  const uint16_t attribute = message.header.attribute;
  if (attribute & formats::kAttrReceived) header.received = 1;
  if (attribute & formats::kAttrPrivate) header.isPrivate = 1;
  header.date = ConvertPacketDate(message.header.dateTime);
  header.time = ConvertPacketTime(message.header.dateTime);
  header.deleted = 0;
  BeginText(s, message.text);
  ReadAreaLine(s);
  StoreText(s, OriginAddressLine(message.header), rules.stripSeenBy, rules.maxMessageLines);
}

void ImportMessage(RunContext& ctx, formats::MessageHeader& header,
                   const formats::PackedMessage& message) {
  const SetupConfig& cfg = ctx.cfg;
  // The lines logged for the message reach the screen in one write, made
  // before anything of the message is stored.
  platform::HoldScreen(ctx.console);
  const bool logging = cfg.logToFile || cfg.logToScreen;
  if (logging) {
    std::string line;
    line.reserve(128);
    line.append("  --Fr: ").append(header.from).append("; To: ").append(header.to);
    line.append("; Su: ").append(header.subject).append("; ");
    line.append(header.isPrivate ? "Private" : "Not Private");
    LogLine(ctx, line);
  }
  ImportState s;
  ConvertMessage(message, {cfg.stripSeenBy, cfg.maxMessageLines}, header, s);
  if (logging && s.hasAreaLine) LogLine(ctx, "  Area line is " + s.areaTag);
  StoreMessage(ctx, header, s);
}

void StoreMessage(RunContext& ctx, formats::MessageHeader& header, const ImportState& s) {
  uint16_t boardNumber = 0;
  const std::string stem = bbs::ResolveAreaFile(ctx, s.areaTag, header.to, boardNumber);
  bbs::Board board;
  if (!board.Open(ctx, stem)) {
    LogLine(ctx, "  *** Area " + s.areaTag + " invalid, message orphaned.");
    CheckIo(platform::ReleaseScreen(ctx.console));
    return;
  }
  header.board = static_cast<uint8_t>(boardNumber & 0xFF);

  const uint32_t startLine = board.LineCountAtOpen();
  const uint32_t firstHeader = board.HeaderCountAtOpen();
  const std::size_t records = RecordCount(s);
  const std::size_t parts = s.partEnds.size() + 1;

  // The header's line indexes and the message numbers are 16-bit: a message
  // that would need more is not stored, rather than stored with indexes
  // that point at other lines.
  if (startLine + uint64_t{records} > kMaxLineRecords ||
      firstHeader + uint64_t{parts} > kMaxMessages) {
    LogLine(ctx, "  *** Area " + s.areaTag + " full, message orphaned.");
    CheckIo(platform::ReleaseScreen(ctx.console));
    return;
  }
  CheckIo(platform::ReleaseScreen(ctx.console));

  // The lines of each part go out in one write, then its header and the
  // pointer; the append region stays locked throughout. Each part is stored
  // as the message's last one, and the part before it is linked to it only
  // once it is in place: a run that ends between two parts leaves the
  // parts stored as a whole message, never a link to a part that is not
  // there (or to a message that the BBS stores under that number later).
  locking::RegionLock appendRegion = board.LockAppendRegion(startLine);

  std::size_t from = 0;
  formats::MessageHeader previous;  // the part stored before this one
  uint32_t previousIndex = 0;
  for (std::size_t part = 0; part < parts; ++part) {
    const std::size_t to = part < s.partEnds.size() ? s.partEnds[part] : records;
    // Each part goes after the headers the file holds now: the BBS may have
    // added one since the previous part, and it must not be overwritten.
    const uint32_t n = part == 0 ? firstHeader : board.HeaderCount();
    // A board the BBS filled to the last message number meanwhile takes no
    // further part: the message ends with the parts stored, and the run
    // ends as on a failed write.
    int err = n >= kMaxMessages
                  ? platform::kDiskWriteError
                  : board.WriteLines(static_cast<uint32_t>(startLine + from),
                                     reinterpret_cast<const uint8_t*>(s.records.data()) +
                                         from * formats::kLineRecordSize,
                                     to - from);
    header.firstLine = static_cast<uint16_t>(startLine + from);
    header.lastLine = static_cast<uint16_t>(startLine + to - 1);
    header.nextReply = 0;
    header.replyTo = part > 0 ? static_cast<uint16_t>(previousIndex + 1) : 0;
    if (err == 0) err = board.TryWriteHeader(n, header);
    CheckIo(err);
    if (part > 0) {
      previous.nextReply = static_cast<uint16_t>(n + 1);
      board.WriteHeader(previousIndex, previous);
    }
    // The pointer entry's old value has no use, so it is not read; an
    // entry that does not exist yet (a pointer file shorter than the
    // packer's entry) is made by the write.
    board.WritePointer(ctx.packerUserNumber, static_cast<uint16_t>(n + 1));
    previous = header;
    previousIndex = n;
    from = to;
  }

  appendRegion.Release();
}

}  // namespace tarnwick::unpack
