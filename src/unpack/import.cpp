#include "unpack/import.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "bbsfiles/area_files.h"
#include "bbsfiles/board.h"
#include "bbsfiles/run_state.h"
#include "formats/state_records.h"
#include "formats/message_ids.h"
#include "formats/kludges.h"
#include "formats/charset.h"
#include "bbsfiles/open_boards.h"
#include "bbsfiles/users.h"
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

// The bytes that always form a token of their own: with the soft CR (0x8D)
// in a text that names no character set, and without it in one that does,
// where 0x8D is a letter of code page 437.
using Delimiters = std::array<bool, 256>;
constexpr Delimiters MakeDelimiters(bool softCr) {
  Delimiters t{};
  for (uint8_t c : {formats::kNul, formats::kKludge, formats::kLf, formats::kCr, uint8_t{' '}}) t[c] = true;
  t[formats::kSoftCR] = softCr;
  return t;
}
constexpr Delimiters kDelimiters = MakeDelimiters(true);
constexpr Delimiters kDelimitersOfNamedSets = MakeDelimiters(false);

const Delimiters& DelimitersOf(const ImportState& s) {
  return s.softCrIsLetter ? kDelimitersOfNamedSets : kDelimiters;
}

// The delimiters that end a run of words and blanks.
bool IsControl(const Delimiters& d, uint8_t c) { return c != ' ' && d[c]; }

// The bytes of a word read on a big-endian host, in little-endian order.
[[maybe_unused]] constexpr uint64_t LittleEndian(uint64_t word) {
  uint64_t out = 0;
  for (int k = 0; k < 8; ++k) out = (out << 8) | ((word >> (8 * k)) & 0xFF);
  return out;
}

// The index of the first control byte of text[from, limit), or `limit`.
// Eight bytes are tested at a time, read as a little-endian word: only a
// byte below 14 or above 127 can be a control byte (they are 0, 1, 10, 13
// and 141). The test marks every such byte, and may mark a byte above a
// marked one as well, never less; each marked byte is looked at in turn.
std::size_t EndOfRun(const Delimiters& d, const char* text, std::size_t from, std::size_t limit) {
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
      if (IsControl(d, static_cast<uint8_t>(text[end + k]))) return end + k;
      marks &= marks - 1;
    }
    end += 8;
  }
  while (end < limit && !IsControl(d, static_cast<uint8_t>(text[end]))) ++end;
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
  const Delimiters& d = DelimitersOf(s);
  if (d[static_cast<uint8_t>(text[at])]) {
    s.token = std::string_view(text + at, 1);
    ++s.position;
    return;
  }
  std::size_t end = at + 1;
  while (end < length && !d[static_cast<uint8_t>(text[end])]) ++end;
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
  // Eight bytes at a time, the last eight ending where the text ends (they
  // may overlap the ones before): a short copy of unknown length is slow
  // when the compiler makes a string instruction of it.
  uint8_t* to = rec + formats::kLineText;
  if (length >= 8) {
    for (std::size_t i = 0; i + 8 < length; i += 8) std::memcpy(to + i, line.data() + i, 8);
    std::memcpy(to + length - 8, line.data() + length - 8, 8);
  } else {
    for (std::size_t i = 0; i < length; ++i) to[i] = static_cast<uint8_t>(line[i]);
  }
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
  const Delimiters& d = DelimitersOf(s);
  const std::size_t end = EndOfRun(d, text, tokenEnd, limit);
  // The loop handles a token only while two bytes follow it.
  if (end + 2 > length || s.lineInProgress.size() + (end - start) > kLineWrapWidth ||
      (end < length && !IsControl(d, static_cast<uint8_t>(text[end]))))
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
    } else if (single == formats::kLf || (single == formats::kSoftCR && !s.softCrIsLetter)) {
      NextTextToken(s);
    } else if (single == formats::kKludge) {
      do NextTextToken(s);
      while (!TokenIs(s, formats::kCr) && !(TokenIs(s, formats::kSoftCR) && !s.softCrIsLetter) &&
             !TokenIs(s, formats::kNul));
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
  if (!DelimitersOf(s)[FirstByte(s)]) {
    while (DoesNotFit(s)) BreakLine(s, stripSeenBy, maxMessageLines);
    s.lineInProgress += s.token;
  }
  AppendRecord(s, s.lineInProgress, kHardLineEnd);  // the final line, written directly
  ++s.linesInPart;
}

std::string OriginAddressLine(const formats::PackedMessageHeader& h) {
  return formats::OriginAddressLine(h.origNet, h.origNode);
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
  for (int m = 0; m < 12; ++m) {
    const char* name = formats::kMonthNames[m];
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
  // A text that names its character set was put into code page 437, where
  // 0x8D is a letter; in one that names none it is a soft CR.
  s.softCrIsLetter = message.charsetNamed;
  BeginText(s, message.text);
  // Netmail keeps its sender's full address (INTL, FMPT) for the answer.
  const std::string origin =
      ReadAreaLine(s) ? OriginAddressLine(message.header)
                      : formats::OriginAddressLine(
                            formats::NetmailEndsOf(message.text, message.header.origNet,
                                                   message.header.origNode, message.header.destNet,
                                                   message.header.destNode)
                                .from);
  StoreText(s, origin, rules.stripSeenBy, rules.maxMessageLines);
}

StoreResult ImportMessage(RunContext& ctx, formats::MessageHeader& header,
                          const formats::PackedMessage& message, const MessageOrigin& origin,
                          const formats::UnpackSlot* resume, ImportState* work) {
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
  if (resume) return ResumeMessage(ctx, header, message, *resume, origin.dupes);
  ImportState own;
  ImportState& s = work ? *work : own;
  ConvertMessage(message, origin.rules, header, s);
  if (logging && s.hasAreaLine) LogLine(ctx, "  Area line is " + s.areaTag);
  return StoreMessage(ctx, header, s, origin);
}

namespace {

// The packer's pointer on the open board, read once in the run: only the
// import moves it while the run holds the BBS (the BBS never writes the
// packer's entry). `ifMissing` stands for an entry that the file does not
// hold yet. `touched` (when given) keeps it.
uint32_t PackerPointer(RunContext& ctx, bbs::Board& board, bbs::TouchedBoard* touched,
                       uint32_t ifMissing) {
  if (touched && touched->pointerKnown) return touched->packerPointer;
  uint16_t read = 0;
  const uint32_t pointer =
      board.TryReadPointer(ctx.packerUserNumber, read) == 0 ? read : ifMissing;
  if (touched) {
    touched->pointerKnown = true;
    touched->packerPointer = static_cast<uint16_t>(pointer);
  }
  return pointer;
}

}  // namespace

// Moves the packer's pointer past the part just stored at `index`, but
// only when it stands at that part: a message before it that the pack run
// has not sent yet (written on the BBS before the import, or by the BBS
// between two parts) keeps the pointer where it is, so the pack run sends
// it and passes the imported parts by their origin-address line. A pointer
// entry the file does not hold yet is made, as passing the part.
void MovePointerPast(RunContext& ctx, bbs::Board& board, bbs::TouchedBoard* touched,
                     uint32_t index) {
  uint32_t pointer = PackerPointer(ctx, board, touched, index);
  if (pointer == index) {
    pointer = index + 1;
    board.WritePointer(ctx.packerUserNumber, static_cast<uint16_t>(pointer));
  }
  if (touched) {
    touched->pointerKnown = true;
    touched->packerPointer = static_cast<uint16_t>(pointer);
    touched->written = true;  // every write of a part ends here
  }
}

namespace {

// Sets the NextReply of header `index` in place, under its lock.
void SetNextReply(bbs::Board& board, uint32_t index, uint32_t next) {
  board.UpdateHeaderRecord(index, [next](formats::HeaderRecord& rec) {
    formats::SetNextReply(rec, static_cast<uint16_t>(next));
  });
}

// The parts of a converted message from part `first` on, stored on the open
// board with record r of the message at line `base` + r, `previous` the
// index of the part before `first` (when there is one) and `knownIndex` the
// index of the first part's header without L, when it is known (every
// later part takes the header count it finds). The lines of each
// part go out in one write, then its header and the pointer. Each part is
// stored as the message's last one, and the part before it is linked to it
// only once it is in place: a run that ends between two parts leaves the
// parts stored as a whole message, never a link to a part that is not there
// (or to a message that the BBS stores under that number later).
uint32_t StoreParts(RunContext& ctx, bbs::Board& board, bbs::TouchedBoard* touched,
                    formats::MessageHeader header,
                    const ImportState& s, std::size_t first, uint32_t base,
                    std::optional<uint32_t> previous, std::optional<uint32_t> knownIndex,
                    uint32_t* firstIndex = nullptr) {
  const std::size_t records = RecordCount(s);
  const std::size_t parts = s.partEnds.size() + 1;
  for (std::size_t part = first; part < parts; ++part) {
    const std::size_t from = part == 0 ? 0 : s.partEnds[part - 1];
    const std::size_t to = part < s.partEnds.size() ? s.partEnds[part] : records;
    int err = board.TryWriteLines(static_cast<uint32_t>(base + from),
                                  reinterpret_cast<const uint8_t*>(s.records.data()) +
                                      from * formats::kLineRecordSize,
                                  to - from);
    header.firstLine = static_cast<uint16_t>(base + from);
    header.lastLine = static_cast<uint16_t>(base + to - 1);
    header.nextReply = 0;
    header.replyTo = previous ? static_cast<uint16_t>(*previous + 1) : 0;
    // Each part goes after the headers the file holds when it is written:
    // the BBS may have added one since the previous part, and it must not
    // be overwritten. A board the BBS filled to the last message number
    // meanwhile takes no further part: the message ends with the parts
    // stored, and the run ends as on a failed write.
    uint32_t n = 0;
    if (err == 0) n = board.TryAppendHeader(header, part == first ? knownIndex : std::nullopt,
                                            kMaxMessages, err);
    CheckIo(err, "writing the board " + board.stem());
    // The link goes into the part before as the file holds it now: the
    // BBS may have marked or deleted it meanwhile.
    if (previous) SetNextReply(board, *previous, n + 1);
    if (part == first && firstIndex) *firstIndex = n;
    MovePointerPast(ctx, board, touched, n);
    previous = n;
  }
  return previous ? *previous : 0;
}

}  // namespace

void NoteBoardStart(RunContext& ctx, bbs::StateFile& state, bbs::Board& board,
                    bbs::TouchedBoard* touched, uint32_t lines, uint32_t headers, bool sync) {
  if (touched && touched->started) return;
  formats::StateRecord r;
  r.kind = formats::StateRecordKind::kBoardStart;
  r.stem = board.stem();
  r.lines = lines;
  r.headers = headers;
  uint16_t pointer = 0;
  r.pointerKnown = board.TryReadPointer(ctx.packerUserNumber, pointer) == 0;
  r.pointer = pointer;
  // On the disk before anything of the board is written: a power failure
  // may keep the board's writes and lose the state's.
  state.EnsureGroup();
  state.Append(r);
  if (sync) state.Sync();
  if (touched) touched->started = true;
}

formats::MessageIdRecord MessageIdsOf(const ImportState& s, const formats::MessageHeader& header) {
  formats::MessageIdRecord ids;
  ids.kind = formats::MessageIdKind::kImported;
  ids.tie = formats::HeaderTie(header);
  std::optional<std::string> msgid;
  if (const std::optional<std::string_view> found = formats::KludgeValue(s.text, formats::kMsgidKludge)) {
    msgid = platform::Trim(*found);
    ids.msgidHash = formats::Fnv64(msgid->data(), msgid->size());
    if (msgid->size() <= formats::message_id::kMsgidCapacity) ids.msgid = *msgid;
  }
  if (const std::optional<std::string_view> reply = formats::KludgeValue(s.text, formats::kReplyKludge)) {
    const std::string text = platform::Trim(*reply);
    ids.replyHash = formats::Fnv64(text.data(), text.size());
  }
  if (s.hasAreaLine) ids.dupeKey = formats::DupeKeyOf(s.areaTag, msgid, header, s.text);
  return ids;
}

namespace {

// A message for whose board (`stem`) no board opens is orphaned: no board
// qualifies (an empty stem), and the message is handled as it can be; or
// the board that qualified does not open, and may take it once the sysop
// mended it.
StoreResult NoBoardFor(RunContext& ctx, const ImportState& s, const std::string& stem) {
  if (stem.empty())
    LogLine(ctx, "  *** Area " + s.areaTag + " invalid, message orphaned.");
  else
    ErrorLine(ctx, "  *** Area " + s.areaTag + " invalid, message orphaned.");
  CheckIo(platform::ReleaseScreen(ctx.console), "writing the screen (standard output)");
  return stem.empty() ? StoreResult::kOrphaned : StoreResult::kNotStored;
}

// True, counted and logged, when the message is echomail that its board
// holds already (by the dupe key of its `ids`).
bool IsKnownDupe(RunContext& ctx, DupeBase& dupes, bbs::Board& board, const ImportState& s,
                 const formats::MessageIdRecord& ids) {
  if (!s.hasAreaLine || !KnownKeys(dupes, board).Contains(ids.dupeKey)) return false;
  ++dupes.dupesByArea[s.areaTag];
  LogLine(ctx, "  Dupe: the board holds this message already; not stored again");
  return true;
}

// The state's note of the message about to be stored on the open board:
// where it comes from, where it goes and how it was converted.
formats::UnpackSlot SlotOf(const MessageOrigin& origin, bbs::Board& board, uint16_t boardNumber,
                           uint32_t startLine, uint32_t firstHeader, std::size_t records,
                           std::size_t parts) {
  formats::UnpackSlot slot;
  slot.active = true;
  slot.packet = origin.packet;
  slot.ordinal = origin.ordinal;
  slot.offset = origin.offset;
  slot.stem = board.stem();
  slot.board = boardNumber;
  slot.firstLine = startLine;
  slot.firstHeader = firstHeader;
  slot.records = static_cast<uint32_t>(records);
  slot.parts = static_cast<uint32_t>(parts);
  slot.maxMessageLines = origin.rules.maxMessageLines;
  slot.stripSeenBy = origin.rules.stripSeenBy;
  return slot;
}

// Counts what a stored message wrote on the board. The disk writes the
// board while the run goes on: the sync at its end has little left to wait
// for.
void NoteWritten(bbs::Board& board, bbs::TouchedBoard* touched, std::size_t records,
                 std::size_t parts) {
  if (touched) {
    touched->unwritten += records * formats::kLineRecordSize + parts * formats::kHeaderRecordSize;
    if (touched->unwritten >= kWriteBackBytes) {
      board.StartWriteBack();
      touched->unwritten = 0;
    }
  }
}

}  // namespace

StoreResult StoreMessage(RunContext& ctx, formats::MessageHeader& header, const ImportState& s,
                         const MessageOrigin& origin) {
  uint16_t boardNumber = 0;
  const std::string stem = bbs::ResolveAreaFile(ctx, s.areaTag, header.to, boardNumber, origin.users);
  bbs::Board own;
  bbs::Board* opened =
      origin.boards ? origin.boards->Get(ctx, stem) : (own.Open(ctx, stem) ? &own : nullptr);
  if (!opened) return NoBoardFor(ctx, s, stem);
  bbs::Board& board = *opened;
  bbs::TouchedBoard* touched = origin.boards ? origin.boards->TouchedOf(board) : nullptr;
  // A board the job keeps open stays so for its next message.
  auto done = [&]() {
    if (opened == &own) own.Close();
  };
  header.board = static_cast<uint8_t>(boardNumber & 0xFF);
  const bool locking = ctx.cfg.fileLocking;

  // Echomail its board holds already is a dupe: not stored again.
  formats::MessageIdRecord ids;
  if (origin.dupes) {
    ids = MessageIdsOf(s, header);
    if (IsKnownDupe(ctx, *origin.dupes, board, s, ids)) {
      done();
      return StoreResult::kDupe;
    }
  }

  // Where the message goes: with L the counts are taken again while the
  // append region is locked, so that lines the BBS appended meanwhile are
  // never overwritten.
  const std::size_t records = RecordCount(s);
  locking::RegionLock appendRegion;
  const uint32_t startLine = board.LockLineEnd(appendRegion, board.LineCountKnown(),
                                               static_cast<uint32_t>(records));
  const uint32_t firstHeader = locking ? board.HeaderCount() : board.HeaderCountKnown();
  const std::size_t parts = s.partEnds.size() + 1;

  // The header's line indexes and the message numbers are 16-bit: a message
  // that would need more is not stored, rather than stored with indexes
  // that point at other lines.
  if (startLine + uint64_t{records} > kMaxLineRecords ||
      firstHeader + uint64_t{parts} > kMaxMessages) {
    ErrorLine(ctx, "  *** Area " + s.areaTag + " full, message orphaned.");
    CheckIo(platform::ReleaseScreen(ctx.console), "writing the screen (standard output)");
    return StoreResult::kNotStored;
  }
  CheckIo(platform::ReleaseScreen(ctx.console), "writing the screen (standard output)");
  // Read before anything of the message is written: a pointer entry that
  // cannot be read (locked) stops the run with the board as it was.
  PackerPointer(ctx, board, touched, firstHeader);

  // What the next run needs to undo this run's work on the board (without
  // L), or to finish this message (with L), if this run ends before.
  if (origin.state && origin.state->Grouping()) NoteBoardStart(ctx, *origin.state, board, touched, startLine, firstHeader);
  if (origin.state && locking)
    origin.state->SetUnpack(
        SlotOf(origin, board, boardNumber, startLine, firstHeader, records, parts));

  uint32_t firstIndex = firstHeader;
  StoreParts(ctx, board, touched, header, s, 0, startLine, std::nullopt,
             locking ? std::nullopt : std::optional<uint32_t>(firstHeader), &firstIndex);
  appendRegion.Release();
  // What FidoNet knows the message by, beside its first header: it counts
  // for the dupe check from here on, as long as the board holds it.
  if (origin.dupes) NoteStored(*origin.dupes, board, firstIndex, ids);
  NoteWritten(board, touched, records, parts);
  done();
  return StoreResult::kStored;
}

namespace {

// True when records [from, to) of the converted message stand on the board
// at the lines the slot meant for them, below `lineEnd`.
bool PartLinesThere(bbs::Board& board, const ImportState& s, const formats::UnpackSlot& slot,
                    uint32_t lineEnd, std::size_t from, std::size_t to,
                    std::vector<uint8_t>& block) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(s.records.data());
  const uint32_t first = static_cast<uint32_t>(slot.firstLine + from);
  if (uint64_t{first} + (to - from) > lineEnd) return false;
  std::size_t at = from;
  while (at < to) {
    const uint32_t got = board.ReadLineRecords(static_cast<uint32_t>(slot.firstLine + at),
                                               static_cast<uint32_t>(to - at), block);
    if (got == 0 || std::memcmp(block.data(), bytes + at * formats::kLineRecordSize,
                                std::size_t{got} * formats::kLineRecordSize) != 0)
      return false;
    at += got;
  }
  return true;
}

// The header index of each part of the message that the interrupted run
// stored, in order: each with its header at or after the first header
// index the slot gives, naming the lines the part was to have, which hold
// its records.
std::vector<uint32_t> StoredParts(bbs::Board& board, const ImportState& s,
                                  const formats::UnpackSlot& slot, uint32_t lineEnd,
                                  uint32_t headerCount) {
  const std::size_t records = RecordCount(s);
  const std::size_t parts = s.partEnds.size() + 1;
  std::vector<uint8_t> block;
  std::vector<uint32_t> stored;
  for (uint32_t index = slot.firstHeader; index < headerCount && stored.size() < parts; ++index) {
    const std::size_t part = stored.size();
    const std::size_t from = part == 0 ? 0 : s.partEnds[part - 1];
    const std::size_t to = part < s.partEnds.size() ? s.partEnds[part] : records;
    const bbs::HeaderRead h = board.TryReadHeader(index);
    if (h.result != 0 || h.header.firstLine != slot.firstLine + from ||
        h.header.lastLine != slot.firstLine + to - 1)
      continue;
    if (!PartLinesThere(board, s, slot, lineEnd, from, to, block)) break;
    stored.push_back(index);
  }
  return stored;
}

// Makes good what the interrupted run may not have done for the parts that
// are there: the links between them, and the pointer past them.
void MendStoredParts(RunContext& ctx, bbs::Board& board, const std::vector<uint32_t>& stored) {
  for (std::size_t k = 1; k < stored.size(); ++k) {
    const bbs::HeaderRead h = board.TryReadHeader(stored[k - 1]);
    if (h.result == 0 && h.header.nextReply != stored[k] + 1)
      SetNextReply(board, stored[k - 1], stored[k] + 1);
  }
  for (uint32_t index : stored) MovePointerPast(ctx, board, nullptr, index);
}

// What FidoNet knows the finished message by goes beside its first part
// (at `firstIndex`), as a message stored in one go has it.
void NoteResumedIds(bbs::Board& board, const ImportState& s, const formats::MessageHeader& header,
                    DupeBase* dupes, uint32_t firstIndex) {
  if (!dupes) return;
  const formats::MessageIdRecord ids = MessageIdsOf(s, header);
  if (ids.dupeKey != 0) KnownKeys(*dupes, board).Insert(ids.dupeKey);
  board.WriteIds(firstIndex, ids);
}

// Stores the parts of the message after those that are there (`stored`),
// with the append region of the board locked in `appendRegion`.
StoreResult StoreRestOfMessage(RunContext& ctx, bbs::Board& board,
                               const formats::MessageHeader& header, const ImportState& s,
                               const formats::UnpackSlot& slot,
                               const std::vector<uint32_t>& stored, uint32_t lineEnd,
                               locking::RegionLock& appendRegion, DupeBase* dupes) {
  const bool locking = ctx.cfg.fileLocking;
  const std::size_t records = RecordCount(s);
  const std::size_t next = stored.size();
  const std::size_t nextRecord = next == 0 ? 0 : s.partEnds[next - 1];
  std::optional<uint32_t> previous;
  if (!stored.empty()) previous = stored.back();
  // Without L nobody else writes the board: what the interrupted run wrote
  // after the parts that are whole is cut away, and the rest goes where it
  // was meant to go. With L the BBS may have written after them: the rest
  // goes to the end.
  const uint64_t restAt = locking ? lineEnd : uint64_t{slot.firstLine} + nextRecord;
  if (restAt + (records - nextRecord) > kMaxLineRecords) {
    ErrorLine(ctx, "  *** Area " + s.areaTag + " full, message orphaned.");
    return StoreResult::kNotStored;
  }
  uint32_t base = 0;
  std::optional<uint32_t> knownIndex;
  if (!locking) {
    const uint32_t headers = previous ? *previous + 1 : slot.firstHeader;
    board.CutBack(static_cast<uint32_t>(restAt), headers);
    base = slot.firstLine;
    knownIndex = headers;
  } else {
    base = static_cast<uint32_t>(lineEnd - nextRecord);
  }
  uint32_t firstIndex = stored.empty() ? 0 : stored.front();
  StoreParts(ctx, board, nullptr, header, s, next, base, previous, knownIndex,
             stored.empty() ? &firstIndex : nullptr);
  appendRegion.Release();
  NoteResumedIds(board, s, header, dupes, firstIndex);
  return StoreResult::kStored;
}

}  // namespace

StoreResult ResumeMessage(RunContext& ctx, formats::MessageHeader& header,
                          const formats::PackedMessage& message, const formats::UnpackSlot& slot,
                          DupeBase* dupes) {
  // The message as the interrupted run converted it: its rules are the
  // slot's, whatever the setup says now.
  ImportState s;
  ConvertMessage(message, {slot.stripSeenBy, slot.maxMessageLines}, header, s);
  CheckIo(platform::ReleaseScreen(ctx.console), "writing the screen (standard output)");
  LogLine(ctx, "  Finishing the message the last run was storing on " + slot.stem);
  const std::size_t records = RecordCount(s);
  const std::size_t parts = s.partEnds.size() + 1;
  if (records != slot.records || parts != slot.parts) {
    // Not the message the slot names: never store it a second time.
    LogLine(ctx, "  *** Cannot tell what of this message is stored; not stored again.");
    return StoreResult::kStored;
  }
  bbs::Board board;
  if (!board.Open(ctx, slot.stem)) {
    ErrorLine(ctx, "  *** Area " + s.areaTag + " invalid, message orphaned.");
    return StoreResult::kNotStored;
  }
  header.board = static_cast<uint8_t>(slot.board & 0xFF);
  locking::RegionLock appendRegion;
  const uint32_t lineEnd = board.LockLineEnd(appendRegion, std::nullopt, slot.records);
  const uint32_t headerCount = board.HeaderCount();
  const std::vector<uint32_t> stored = StoredParts(board, s, slot, lineEnd, headerCount);
  MendStoredParts(ctx, board, stored);
  StoreResult result = StoreResult::kStored;
  if (stored.size() == parts) {
    appendRegion.Release();
    NoteResumedIds(board, s, header, dupes, stored.front());
  } else {
    result = StoreRestOfMessage(ctx, board, header, s, slot, stored, lineEnd, appendRegion, dupes);
  }
  // The unpack run reads on after the message once the board holds it on
  // the disk.
  board.Sync();
  board.Close();
  return result;
}

}  // namespace tarnwick::unpack
