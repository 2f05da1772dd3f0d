#include "pack/export.h"

#include <algorithm>

#include "bbsfiles/board.h"
#include "config/board_list.h"
#include "formats/imported_lines.h"
#include "formats/message_ids.h"
#include "formats/net_address.h"
#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "platform/dos_errors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tarnwick::pack {
namespace {

using formats::kLineRecordSize;
using platform::NumberText;
using formats::PackedMessageBuffer;

constexpr uint8_t kCr = formats::kCr;
constexpr uint8_t kLf = formats::kLf;
// Line records read at once when no record has to be locked.
constexpr uint32_t kLineBlock = 128;

void AppendByte(formats::PackedMessageBuffer& buf, uint8_t b) { buf.data.push_back(b); }

// Appends text bytes; a NUL that a damaged message base holds is left out.
void AppendText(formats::PackedMessageBuffer& buf, std::string_view text) {
  formats::AppendPackedText(buf, text);
}

void AppendCrLf(formats::PackedMessageBuffer& buf) {
  AppendByte(buf, kCr);
  AppendByte(buf, kLf);
}

// The 20 bytes of dateTime: "DD Mon YY  HH:MM:SS" and a zero byte. A short
// or damaged Date or Time is padded with blanks, so the zero byte always
// stands last and a receiver reading the field either way finds the names
// right after it.
formats::PackedDateTime DateTimeOf(const formats::MessageHeader& h) {
  auto part = [](std::string_view s, std::size_t at, std::size_t n) {
    return at < s.size() ? s.substr(at, n) : std::string_view();
  };
  formats::PackedDateTime dateTime{};
  const std::size_t room = dateTime.size() - 1;  // its last byte stays zero
  std::size_t used = 0;
  auto put = [&](std::string_view text) {
    for (char c : text)
      if (c != '\0' && used < room) dateTime[used++] = static_cast<uint8_t>(c);
  };
  put(part(h.date, 3, 2));
  put(" ");
  put(MonthName(part(h.date, 0, 2)));
  put(" ");
  put(part(h.date, 6, 2));
  put("  ");
  put(h.time);
  while (used < room) dateTime[used++] = ' ';
  return dateTime;
}

void AppendLine(formats::PackedMessageBuffer& buf, std::string_view text, bool hardEnd) {
  AppendText(buf, text);
  if (hardEnd) {
    AppendCrLf(buf);
  } else {
    AppendByte(buf, ' ');
    AppendByte(buf, formats::kSoftCR);
    AppendByte(buf, kLf);
  }
}

// What the address of a TO line names.
enum class ToAddress {
  kNone,     // not an address: no net and node that are numbers
  kOwnZone,  // a node of this system's zone
  kForeign,  // a point, or a system of another zone
};

// Reads "[zone:]net/node[.point]" up to the next blank or the end; net and
// node (and a zone or point written) must be 16-bit numbers.
ToAddress ParseAddress(const SetupConfig& cfg, std::string_view text, NetAddress& out) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return ToAddress::kNone;
  std::string_view nodeText = text.substr(slash + 1);
  nodeText = nodeText.substr(0, nodeText.find(' '));
  formats::NetPart net = formats::ReadNetPart(text.substr(0, slash));
  formats::NodePart node = formats::ReadNodePart(nodeText);
  if (!net.ok || !node.ok) return ToAddress::kNone;
  if (!formats::IsNodeOfOwnZone(cfg.originZone, net.zone, node.point)) return ToAddress::kForeign;
  out = {net.net, node.node};
  return ToAddress::kOwnZone;
}

// What the first line of a message asks for.
enum class FirstLine { kText, kTo, kForeignTo, kNosend };

FirstLine ReadFirstLine(RunContext& ctx, formats::PackedMessageBuffer& buf, std::string_view text,
                        std::string& word, BuiltMessage& built) {
  // The first word is NOSEND or TO only when its first byte, after the
  // blanks, is N or T in either case; most lines are text.
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return FirstLine::kText;
  const unsigned char first = platform::UpperChar(static_cast<unsigned char>(text[start]));
  if (first != 'N' && first != 'T') return FirstLine::kText;
  std::size_t pos = 1;
  platform::NextTokenInto(text, ':', pos, word);
  platform::MakeUpperCase(word);
  if (word == "NOSEND") return FirstLine::kNosend;
  if (word != "TO") return FirstLine::kText;
  std::string_view rest = pos - 1 < text.size() ? text.substr(pos - 1) : std::string_view();
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && static_cast<unsigned char>(rest.back()) <= 32) rest.remove_suffix(1);
  NetAddress to;
  switch (ParseAddress(ctx.cfg, rest, to)) {
    case ToAddress::kNone:
      break;
    case ToAddress::kOwnZone:
      SetDestination(buf, to);
      built.to = formats::ReadFullAddress(rest.substr(0, rest.find(' ')));
      ScreenLine(ctx, "Message to " + NumberText(to.net) + "/" + NumberText(to.node));
      break;
    case ToAddress::kForeign:
      // A point, or a system of another zone: routed as netmail; the line
      // stays in the text, so that it shows where the message was meant to go.
      built.to = formats::ReadFullAddress(rest.substr(0, rest.find(' ')));
      ScreenLine(ctx, "Message to " + formats::FullAddressText(*built.to));
      return FirstLine::kForeignTo;
  }
  return FirstLine::kTo;
}

// Appends the message's lines first..last (inclusive, first <= last) of the
// open line file, acting on a TO or NOSEND first line, and notes what it
// asked for. The lines are read in blocks (with locking, each block under
// one lock over its records). A line that cannot be read ends
// the run; a header that names lines the line file does not hold makes the
// message damaged. Lines after a NOSEND line are not needed.
// Reads up to a block of the lines first..last into the room (unless it
// holds them already, read for the same message); the whole records read.
uint32_t ReadLineBlock(bbs::Board& board, uint32_t first, uint32_t last, ExportRoom& room,
                       uint32_t& asked) {
  const uint32_t want = std::min(kLineBlock, last - first + 1);
  if (room.blockFirst != first || room.blockWant != want) {
    room.blockFirst = first;
    room.blockWant = want;
    room.blockWhole = board.ReadLineRecords(first, want, room.lineBlock);
  }
  asked = static_cast<uint32_t>(room.lineBlock.size() / formats::kLineRecordSize);
  return room.blockWhole;
}

// Forgets the block read, once the message's lines are taken.
struct ForgetBlock {
  ExportRoom& room;
  ~ForgetBlock() { room.blockFirst = ~uint32_t{0}; }
};

void AppendMessageLines(RunContext& ctx, bbs::Board& board, formats::PackedMessageBuffer& buf,
                        uint32_t first, uint32_t last, BuiltMessage& built, ExportRoom& room) {
  std::vector<uint8_t>& block = room.lineBlock;
  const ForgetBlock forget{room};
  for (uint32_t index = first; index <= last;) {
    uint32_t asked = 0;
    const uint32_t whole = ReadLineBlock(board, index, last, room, asked);
    for (uint32_t i = 0; i < whole; ++i, ++index) {
      const uint8_t* rec = block.data() + std::size_t{i} * formats::kLineRecordSize;
      const std::string_view text = formats::RecordLineText(rec);
      if (index == first) {
        FirstLine kind = ReadFirstLine(ctx, buf, text, room.word, built);
        if (kind == FirstLine::kNosend) {
          built.nosend = true;
          return;
        }
        if (kind == FirstLine::kTo) continue;
      }
      AppendLine(buf, text, formats::RecordLineEndsHard(rec));
    }
    if (whole < asked) {
      // The header names lines that the line file does not hold.
      built.damaged = true;
      return;
    }
  }
}

// The NAME rule that sends the local name under a network name.
const NameTranslation* NameRuleOf(const SetupConfig& cfg, const std::string& from) {
  for (const NameTranslation& t : cfg.nameTranslations)
    if (platform::IsUpperCaseOf(t.localName, from)) return &t;
  return nullptr;
}

// ProperName on the name itself, cut to the header's capacity.
void MakeProperName(std::string& name) {
  name = ProperName(name);
  if (name.size() > formats::header::kNameCapacity) name.resize(formats::header::kNameCapacity);
}

}  // namespace

std::optional<std::string> AnsweredMsgid(bbs::Board& board, const formats::MessageHeader& header) {
  if (header.replyTo == 0) return std::nullopt;
  const uint32_t index = uint32_t{header.replyTo} - 1;
  const std::optional<formats::MessageIdRecord> ids = board.ReadIds(index);
  if (!ids || ids->msgid.empty()) return std::nullopt;
  const bbs::HeaderRead answered = board.TryReadHeader(index);
  if (answered.result != 0 || formats::HeaderTie(answered.header) != ids->tie) return std::nullopt;
  return ids->msgid;
}

bool CameFromNetwork(bbs::Board& board, const formats::MessageHeader& header, uint32_t index,
                     ExportRoom& room) {
  // The block read is kept for the export of the message, which begins
  // with it and forgets it.
  room.blockFirst = ~uint32_t{0};
  if (header.firstLine <= header.lastLine) {
    uint32_t asked = 0;
    if (ReadLineBlock(board, header.firstLine, header.lastLine, room, asked) > 0 &&
        formats::IsOriginAddressLine(formats::RecordLineText(room.lineBlock.data())))
      return true;
  }
  if (header.replyTo == 0 || header.replyTo - 1u == index) return false;
  const bbs::HeaderRead before = board.TryReadHeader(uint32_t{header.replyTo} - 1);
  if (before.result != 0 || before.header.nextReply != index + 1 ||
      before.header.firstLine > before.header.lastLine)
    return false;
  formats::MessageLine line;
  return board.TryReadLine(before.header.lastLine, line) == 0 &&
         line.text == formats::kContinuationNotice;
}

void SetDestination(formats::PackedMessageBuffer& buf, NetAddress to) {
  formats::SetPackedDestination(buf, to.net, to.node);
}

void OutgoingNames(const SetupConfig& cfg, formats::MessageHeader& header) {
  if (!cfg.properNames) return;
  MakeProperName(header.to);
  if (!NameRuleOf(cfg, header.from)) MakeProperName(header.from);
}

BuiltMessage BuildPackedMessage(RunContext& ctx, bbs::Board& board,
                                formats::PackedMessageBuffer& buf, formats::MessageHeader& header,
                                uint16_t boardNumber) {
  ExportRoom room;
  return BuildPackedMessage(ctx, board, buf, header, boardNumber, room);
}

BuiltMessage BuildPackedMessage(RunContext& ctx, bbs::Board& board,
                                formats::PackedMessageBuffer& buf, formats::MessageHeader& header,
                                uint16_t boardNumber, ExportRoom& room, std::string_view idLines) {
  const SetupConfig& cfg = ctx.cfg;
  BuiltMessage built;
  // The cost is 0, and so is the destination unless a TO line sets it.
  formats::PackedMessageHeader fixed;
  fixed.origNet = cfg.originNet;
  fixed.origNode = cfg.originNode;
  if (header.isPrivate) fixed.attribute |= formats::kAttrPrivate;
  if (header.received) fixed.attribute |= formats::kAttrReceived;
  fixed.dateTime = DateTimeOf(header);
  formats::StartPackedMessage(buf, fixed);

  uint32_t first = header.firstLine, last = header.lastLine;
  if (first <= last) buf.data.reserve(512 + std::size_t{last - first + 1} * 84);

  const NameTranslation* rule = NameRuleOf(cfg, header.from);
  OutgoingNames(cfg, header);
  formats::AppendPackedName(buf, header.to);
  formats::AppendPackedName(buf, rule ? std::string_view(rule->netName) : header.from);
  formats::AppendPackedSubject(buf, header.subject);

  if (const AreaEntry* area = config::AreaOfBoard(cfg, boardNumber)) {
    AppendText(buf, "AREA:");
    AppendText(buf, area->tag);
    AppendByte(buf, kCr);
  }
  AppendText(buf, idLines);
  // The text is code page 437, as the board holds it.
  AppendText(buf, formats::kChrsLine);
  built.textStart = buf.data.size();

  // Indexes are unsigned 16-bit: a message stored past line 32,767 keeps
  // its text.
  if (first <= last) AppendMessageLines(ctx, board, buf, first, last, built, room);

  AppendText(buf, cfg.tearLine);
  AppendCrLf(buf);
  AppendText(buf, kOriginPrefix);
  AppendText(buf, cfg.originLine.empty() ? cfg.originText : cfg.originLine);
  AppendCrLf(buf);
  return built;
}

void InsertAddress(AddressSet& set, uint16_t net, uint16_t node) {
  NetAddress a{net, node};
  auto it = std::lower_bound(set.begin(), set.end(), a);
  if (it != set.end() && *it == a) return;
  set.insert(it, a);
}

void ClearAddresses(AddressSet& set) { set.clear(); }

void AppendSeenBy(formats::PackedMessageBuffer& buf, const AddressSet& set) {
  constexpr std::size_t kMaxLine = 78;
  static constexpr std::string_view kSeenBy = "SEEN-BY: ";
  std::size_t lineLength = 0;
  auto startLine = [&] {
    AppendCrLf(buf);
    AppendText(buf, kSeenBy);
    lineLength = kSeenBy.size();
  };
  startLine();
  uint16_t previousNet = 0;
  for (const NetAddress& a : set) {
    std::string netPiece;
    if (a.net != previousNet) netPiece = NumberText(a.net) + "/";
    previousNet = a.net;
    std::string nodePiece = NumberText(a.node) + " ";
    // A net stays on the line of its node: a line never ends in "net/".
    if (lineLength + netPiece.size() + nodePiece.size() > kMaxLine) {
      startLine();
      // A continuation line names its net again: tossers read every SEEN-BY
      // line on its own, and would take a bare node there for a system of
      // no net, then send the message on to systems that have it already.
      netPiece = NumberText(a.net) + "/";
    }
    AppendText(buf, netPiece);
    AppendText(buf, nodePiece);
    lineLength += netPiece.size() + nodePiece.size();
  }
  AppendCrLf(buf);
}

void AppendPath(const SetupConfig& cfg, formats::PackedMessageBuffer& buf) {
  AppendByte(buf, formats::kKludge);
  AppendText(buf, "PATH: " + NumberText(cfg.originNet) + "/" + NumberText(cfg.originNode));
  AppendCrLf(buf);
}

std::optional<formats::FullAddress> ReplyFullAddress(bbs::Board& board,
                                                     const formats::MessageHeader& header) {
  if (header.replyTo == 0) return std::nullopt;
  bbs::HeaderRead answered = board.TryReadHeader(uint32_t{header.replyTo} - 1);
  if (answered.result != 0) return std::nullopt;
  formats::MessageLine line;
  if (board.TryReadLine(answered.header.firstLine, line) != 0) return std::nullopt;
  if (!formats::IsOriginAddressLine(line.text)) return std::nullopt;
  std::string_view address(line.text);
  address.remove_prefix(std::string_view(formats::kOriginLineWord).size() + 1);
  return formats::ReadFullAddress(address.substr(0, address.find(' ')));
}

namespace {

bool IsLinkOf(const SetupConfig& cfg, NetAddress a) {
  for (const BoardEntry& b : cfg.boardList)
    if (std::binary_search(b.links.begin(), b.links.end(), a)) return true;
  for (const PacketPassword& p : cfg.packetPasswords)
    if (p.net == a.net && p.node == a.node) return true;
  return cfg.route && *cfg.route == a;
}

}  // namespace

NetmailRoute RouteNetmail(const SetupConfig& cfg, const formats::FullAddress& to) {
  NetmailRoute r;
  const NetAddress boss{to.net, to.node};
  const NetAddress self{cfg.originNet, cfg.originNode};
  // A zone that ORIGIN does not name cannot be told to be this system's.
  const bool otherZone = to.zone && (!cfg.originZone || *to.zone != *cfg.originZone);
  if (!otherZone && boss == self) {
    r.why = to.point != 0 ? "it is for point " + NumberText(to.point) + " of this system"
                          : "it is for this system";
    return r;
  }
  if (otherZone && !(cfg.route && cfg.originZone)) {
    r.why = "it is for " + formats::FullAddressText(to) +
            ", in another zone, and no ROUTE (with a zone on ORIGIN) names the uplink";
    return r;
  }
  r.ok = true;
  r.packed = boss;
  r.packet = otherZone || (cfg.route && !IsLinkOf(cfg, boss)) ? *cfg.route : boss;
  if (cfg.originZone) {
    const uint16_t toZone = to.zone ? *to.zone : *cfg.originZone;
    r.kludges += "\x01INTL " + NumberText(toZone) + ":" + NumberText(to.net) + "/" +
                 NumberText(to.node) + " " + NumberText(*cfg.originZone) + ":" +
                 NumberText(cfg.originNet) + "/" + NumberText(cfg.originNode) + "\r";
  }
  if (to.point != 0) r.kludges += "\x01TOPT " + NumberText(to.point) + "\r";
  return r;
}

std::string_view MonthName(std::string_view twoChars) {
  platform::Number n = platform::TextToNumber(twoChars);
  if (!n.ok || n.value < 1 || n.value > 12) return {};
  return formats::kMonthNames[n.value - 1];
}

std::string ProperName(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = platform::LowerChar(static_cast<unsigned char>(out[i]));
    out[i] = static_cast<char>(i == 0 || out[i - 1] == ' ' ? platform::UpperChar(c) : c);
  }
  return out;
}

}  // namespace tarnwick::pack
