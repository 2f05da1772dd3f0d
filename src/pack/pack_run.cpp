#include "pack/pack_run.h"

#include <algorithm>
#include <vector>

#include "bbsfiles/board.h"
#include "bbsfiles/run_state.h"
#include "config/board_list.h"
#include "formats/state_records.h"
#include "pack/export.h"
#include "pack/packet_writer.h"
#include "platform/console.h"
#include "platform/dos_errors.h"
#include "platform/text.h"
#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"

namespace tarnwick::pack {
namespace {

using platform::NumberText;

// The pointer is a 16-bit count: messages from index 65,535 on could never
// be passed by it, so they are out of the packer's reach.
constexpr uint32_t kPointerLimit = 65535;

// The board's message count, as it decides whether the pack run goes on.
// With L the BBS may append meanwhile, so it is asked of the file each
// time; without L no other program writes the board, and the count is the
// one at opening.
uint32_t MessageCount(RunContext& ctx, bbs::Board& files) {
  return std::min(ctx.cfg.fileLocking ? files.HeaderCount() : files.HeaderCountKnown(),
                  kPointerLimit);
}

// The systems the message goes to, by the first rule that applies: the TO
// line, the board's links, the system of the answered message, or the
// undeliverable packet. A TO line that the program cannot route (a point,
// another zone) sends it to the undeliverable packet at once: neither the
// links nor the answered system are the one it names.
// Netmail (a TO line or an answer) is routed by its full address: a point
// through its boss node with a TOPT line, another zone, or a system that is
// no link when ROUTE names the uplink, through the uplink with the packed
// message still addressed to the final node; an INTL line names both ends
// when ORIGIN names the zone. `packedTo` is set when the packed message's
// destination is not the packet's.
void Destinations(RunContext& ctx, bbs::Board& files, formats::PackedMessageBuffer& buf,
                  const BoardEntry& board, const formats::MessageHeader& header,
                  const BuiltMessage& built, std::vector<NetAddress>& out,
                  std::optional<NetAddress>& packedTo) {
  packedTo.reset();
  std::optional<formats::FullAddress> to = built.to;
  if (!to && board.links.empty()) to = ReplyFullAddress(files, header);
  if (!to && !board.links.empty()) {
    out.assign(board.links.begin(), board.links.end());
    return;
  }
  if (to) {
    const NetmailRoute route = RouteNetmail(ctx.cfg, *to);
    if (route.ok) {
      buf.data.insert(buf.data.begin() + static_cast<std::ptrdiff_t>(built.textStart),
                      route.kludges.begin(), route.kludges.end());
      SetDestination(buf, route.packed);
      if (!(route.packet == route.packed)) packedTo = route.packed;
      out.assign(1, route.packet);
      return;
    }
    LogLine(ctx, "  Netmail NOT routed: " + route.why);
  }
  LogLine(ctx, "  ERROR -- This message is undeliverable!");
  out.assign(1, NetAddress{0, 0});
}

// How the export of one message ended.
enum class Packed {
  kDone,     // sent, or not to be sent (deleted, NOSEND, damaged): passed
  kUnsent,   // not written to all its packets: it waits for the next run
};

// The lines that close every echomail message of a board: its SEEN-BY
// lines (the board's systems and this one) and the PATH line, made once
// for the board.
struct BoardTrailer {
  formats::PackedMessageBuffer seenBy, path;
};

BoardTrailer TrailerOf(const SetupConfig& cfg, const BoardEntry& board) {
  BoardTrailer t;
  AppendPath(cfg, t.path);
  // A board that is no echo area sends netmail: no SEEN-BY lines.
  const bool echo = config::AreaOfBoard(cfg, board.number) != nullptr;
  if (!echo) return t;
  AddressSet set;
  for (const NodeLink& link : board.links) InsertAddress(set, link.net, link.node);
  InsertAddress(set, cfg.originNet, cfg.originNode);
  AppendSeenBy(t.seenBy, set);
  ClearAddresses(set);
  return t;
}

void AppendBytes(formats::PackedMessageBuffer& buf, const formats::PackedMessageBuffer& bytes) {
  buf.data.insert(buf.data.end(), bytes.data.begin(), bytes.data.end());
}

// Records in the state's group the size of every packet the message goes
// to that the run has not written before, synced before the first write,
// so that a run after a crash can cut the packets back.
void NotePacketStarts(bbs::StateFile& state, std::set<std::pair<uint16_t, uint16_t>>& started,
                      const std::vector<PlannedCopy>& copies) {
  bool noted = false;
  for (const PlannedCopy& c : copies) {
    if (!started.insert({c.net, c.node}).second) continue;
    state.EnsureGroup();
    formats::StateRecord r;
    r.kind = formats::StateRecordKind::kPacketStart;
    r.net = c.net;
    r.node = c.node;
    r.created = c.created;
    r.size = c.created ? 0 : c.resumeAt + formats::kEndOfPacket.size();
    state.Append(r);
    noted = true;
  }
  if (noted) state.Sync();
}

BoardMarks& MarksOf(PackState& pack, const std::string& stem) {
  if (pack.marks.empty() || pack.marks.back().stem != stem) pack.marks.push_back({stem, {}, {}});
  return pack.marks.back();
}

// Header `index` into pack.record and pack.header: without L from the
// block read ahead (read anew, 64 records from the index, when it does
// not hold the record), with L alone, under its lock, as the BBS may change
// it until then. Returns the DOS result of the read.
int TryReadHeaderAhead(RunContext& ctx, PackState& pack, bbs::Board& files, uint32_t index) {
  if (ctx.cfg.fileLocking) return files.TryReadHeader(index, pack.record, pack.header);
  constexpr uint32_t kAhead = 64;
  const auto held = [&]() {
    return index >= pack.headersFirst &&
           std::size_t{index - pack.headersFirst + 1} * formats::kHeaderRecordSize <= pack.headerBlock.size();
  };
  if (!held()) {
    pack.headersFirst = index;
    if (const int err = files.TryReadHeaderRecords(index, kAhead, pack.headerBlock)) {
      pack.header = formats::NewMessageHeader();
      return err;
    }
    // A record the file does not hold whole is read alone, which says why.
    if (!held()) return files.TryReadHeader(index, pack.record, pack.header);
  }
  const auto at = pack.headerBlock.begin() +
                  std::ptrdiff_t{index - pack.headersFirst} * formats::kHeaderRecordSize;
  std::copy(at, at + formats::kHeaderRecordSize, pack.record.begin());
  formats::DecodeHeader(pack.record, pack.header);
  return 0;
}

// The MSGID serial of the message at `index`: the one it went out with
// before, when its message-id record says so, else a new one; and its
// MSGID and REPLY lines in pack.idLines.
uint32_t SerialOf(RunContext& ctx, PackState& pack, bbs::Board& files,
                  const formats::MessageHeader& header, uint32_t index) {
  std::optional<uint32_t> serial;
  // The run goes forward through the board, and writes a message's record
  // only once it is past it: a block read from here holds the records as
  // they were when the run came to the board.
  constexpr uint32_t kIdsAhead = 256;
  const auto held = [&]() {
    return index >= pack.idsFirst &&
           std::size_t{index - pack.idsFirst + 1} * formats::kMessageIdRecordSize <= pack.ids.size();
  };
  if (!held() && index < pack.idsEnd) {
    pack.idsFirst = index;
    files.ReadIdsBlock(index, std::min(kIdsAhead, pack.idsEnd - index), pack.ids);
  }
  const std::size_t at = std::size_t{index - pack.idsFirst} * formats::kMessageIdRecordSize;
  if (held())
    if (const std::optional<formats::MessageIdRecord> r = formats::DecodeMessageId(pack.ids.data() + at))
      if (r->kind == formats::MessageIdKind::kSent && r->tie == formats::HeaderTie(header))
        serial = r->serial;
  if (!serial) serial = NextSerial(ctx, pack.state, pack.serials);
  pack.idLines.assign(formats::kMsgidKludge);
  pack.idLines += formats::MsgidText(OwnMsgidAddress(ctx.cfg), *serial);
  pack.idLines += '\r';
  std::optional<std::string> answered;
  if (header.replyTo != 0) {
    const auto sent = pack.sentSerials.find(uint32_t{header.replyTo} - 1);
    answered = sent != pack.sentSerials.end()
                   ? formats::MsgidText(OwnMsgidAddress(ctx.cfg), sent->second)
                   : AnsweredMsgid(files, header);
  }
  if (answered) {
    pack.idLines += formats::kReplyKludge;
    pack.idLines += *answered;
    pack.idLines += '\r';
  }
  return *serial;
}

// Makes ready in pack.copies a copy of message `index` for each of the
// `destinations` (packed for `packedTo` when given). False, with the
// packets planned so far kept open, when a copy cannot be planned or, with
// a state, the message goes to more systems than the state's slot holds.
bool PlanCopies(RunContext& ctx, PackState& pack, const std::vector<NetAddress>& destinations,
                const std::optional<NetAddress>& packedTo, uint32_t index) {
  std::vector<PlannedCopy>& copies = pack.copies;
  copies.resize(destinations.size());
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    copies[i].packedElsewhere = packedTo.has_value();
    if (packedTo) {
      copies[i].packedNet = packedTo->net;
      copies[i].packedNode = packedTo->node;
    }
    if (!PlanCopy(ctx, pack.busy, pack.packets, destinations[i].net, destinations[i].node,
                  copies[i])) {
      LogCannotWrite(ctx, destinations[i].net, destinations[i].node);
      KeepUnwritten(pack.packets, copies);
      return false;
    }
  }
  if (pack.state && copies.size() > formats::kMaxPacketCopies) {
    ErrorLine(ctx, "  Message " + NumberText(index + 1) + " goes to more than " +
                     NumberText(static_cast<int64_t>(formats::kMaxPacketCopies)) +
                     " systems; NOT sent!");
    KeepUnwritten(pack.packets, copies);
    return false;
  }
  return true;
}

// Exports the message at `index`: every copy is made ready first, then the
// state records the packets' sizes, then the copies are written, all or
// none. The message's
// lines are held for the screen and reach it in one write, before the
// first file write of the message.
Packed ExportMessage(RunContext& ctx, PackState& pack, bbs::Board& files, const BoardEntry& board,
                     const BoardTrailer& trailer, uint32_t index) {
  formats::MessageHeader& header = pack.header;
  // A header that cannot be read is no deleted message: the board is left
  // there, and the message waits for a run that can read it.
  if (const int err = TryReadHeaderAhead(ctx, pack, files, index)) {
    ErrorLine(ctx, "  Error " + NumberText(err) + " reading message " + NumberText(index + 1) +
                       " of " + board.areaFileName + "; the rest of this board NOT packed!");
    return Packed::kUnsent;
  }
  const uint8_t receivedBefore = header.received;
  const uint16_t readCountBefore = header.readCount;
  uint32_t serial = 0;
  BuiltMessage built;
  formats::PackedMessageBuffer& buf = pack.buf;
  std::string& line = pack.line;
  if (header.deleted) {
    LogLine(ctx, "  Deleted Message; NOT Sent");
    built.nosend = true;
  } else if (CameFromNetwork(files, header, index, pack.room)) {
    // Mail the import stored goes back to no one, whatever the pointer says
    // (an unpack run before this one, a packer user new to the board).
    ++pack.fromNetwork;
    return Packed::kDone;
  } else {
    line.assign("  Packing Message ");
    platform::AppendNumberText(line, index + 1);
    LogLine(ctx, line);
    serial = SerialOf(ctx, pack, files, header, index);
    built = BuildPackedMessage(ctx, files, buf, header, board.number, pack.room, pack.idLines);
  }
  if (built.damaged) {
    // A damaged message cannot be sent whole; the rest of the board can.
    ErrorLine(ctx, "  Message " + NumberText(index + 1) + " of " + board.areaFileName +
                     " names lines its line file does not hold; NOT sent!");
    pack.outcome.damaged = true;
    return Packed::kDone;
  }
  if (built.nosend) {
    LogLine(ctx, "  Nosend detected; message not sent!");
    return Packed::kDone;
  }
  // Only echomail gets SEEN-BY lines: not the netmail of a TO line, nor that
  // of a board that is no echo area.
  if (!built.to) AppendBytes(buf, trailer.seenBy);
  AppendBytes(buf, trailer.path);
  formats::FinishPackedMessage(buf);

  std::vector<NetAddress>& destinations = pack.destinations;
  std::optional<NetAddress> packedTo;
  Destinations(ctx, files, buf, board, header, built, destinations, packedTo);
  std::vector<PlannedCopy>& copies = pack.copies;
  if (!PlanCopies(ctx, pack, destinations, packedTo, index)) return Packed::kUnsent;
  // The message's lines reach the screen before anything of it is written.
  CheckIo(platform::ReleaseScreen(ctx.console), "writing the screen (standard output)");
  if (pack.state) NotePacketStarts(*pack.state, pack.started, copies);
  if (!WriteCopies(ctx, pack.packets, copies, buf)) return Packed::kUnsent;
  pack.sentSerials[index] = serial;
  if (!pack.state) {
    MarkMessageSent(ctx, files, header, index, pack.record);
    const AreaEntry* area = config::AreaOfBoard(ctx.cfg, board.number);
    files.WriteIds(index, SentIds(ctx.cfg, area ? std::string_view(area->tag) : std::string_view(),
                                  header, serial));
    return Packed::kDone;
  }
  // Marked once every packet holds it on the disk, with the others.
  BoardMarks& marks = MarksOf(pack, files.stem());
  marks.sent.push_back({index, receivedBefore, readCountBefore, serial});
  return Packed::kDone;
}

Packed PackMessage(RunContext& ctx, PackState& pack, bbs::Board& files, const BoardEntry& board,
                   const BoardTrailer& trailer, uint32_t index) {
  platform::HoldScreen(ctx.console);
  const Packed packed = ExportMessage(ctx, pack, files, board, trailer, index);
  CheckIo(platform::ReleaseScreen(ctx.console), "writing the screen (standard output)");
  return packed;
}

void PackBoard(RunContext& ctx, PackState& pack, const BoardEntry& board) {
  const SetupConfig& cfg = ctx.cfg;
  pack.fromNetwork = 0;
  const bool selective = cfg.packBoardNumber != 0;
  LogLine(ctx, "  Proceeding to message file " + board.areaFileName);
  bbs::Board files;
  // A board left unread keeps its new messages: the run says so and fails.
  if (!files.Open(ctx, board.areaFileName)) {
    pack.outcome.unsent = true;
    return;
  }
  uint32_t index = 0;
  if (selective) {
    index = static_cast<uint32_t>(std::max<int>(cfg.packFirstIndex, 0));
  } else {
    uint16_t pointer = 0;
    if (TryReadPackerPointer(ctx, files, pointer) != 0) {
      ErrorLine(ctx, "  Error seeking user " + NumberText(ctx.packerUserNumber) + "!");
      pack.outcome.unsent = true;
      return;
    }
    index = pointer;
  }
  // The pointer as the run found it, on the disk before the run first
  // moves it: a run after a crash that takes the packets back sets it back.
  const uint16_t found = static_cast<uint16_t>(index);
  auto beforeMoving = [&]() {
    if (!pack.state || !pack.pointersNoted.insert(files.stem()).second) return;
    pack.state->EnsureGroup();
    formats::StateRecord r;
    r.kind = formats::StateRecordKind::kBoardStart;
    r.stem = files.stem();
    r.pointer = found;
    r.pointerKnown = true;
    pack.state->Append(r);
    pack.state->Sync();
  };
  uint32_t count = MessageCount(ctx, files);
  pack.idsFirst = index;
  pack.idsEnd = count;
  pack.ids.clear();
  pack.sentSerials.clear();
  pack.headerBlock.clear();
  if (index > count && !selective) {
    beforeMoving();
    ResetPackerPointer(ctx, files);
  }
  if (index < count) {
    const BoardTrailer trailer = TrailerOf(cfg, board);
    const uint32_t last = static_cast<uint32_t>(std::max<int>(cfg.packLastIndex, 0));
    for (;;) {
      if (PackMessage(ctx, pack, files, board, trailer, index) == Packed::kUnsent) {
        // Not written everywhere: the message stays where the next run
        // finds it, and this board is left.
        pack.outcome.unsent = true;
        break;
      }
      ++index;
      // The pointer moves onto the next message before its header is read
      // (the BBS sees how far the run is); with a state it is set again
      // with the marks once the run is done.
      if (!selective) {
        beforeMoving();
        WritePackerPointer(ctx, files, static_cast<uint16_t>(index));
        if (pack.state) MarksOf(pack, files.stem()).pointer = static_cast<uint16_t>(index);
      }
      if (index >= MessageCount(ctx, files) || (selective && index >= last)) break;
    }
  }
  if (pack.fromNetwork != 0)
    LogLine(ctx, "  " + NumberText(pack.fromNetwork) +
                     " message(s) that came from the network passed over");
  files.Close();
}

}  // namespace

int TryReadPackerPointer(RunContext& ctx, bbs::Board& files, uint16_t& pointer) {
  return files.TryReadPointer(ctx.packerUserNumber, pointer);
}

void WritePackerPointer(RunContext& ctx, bbs::Board& files, uint16_t pointer) {
  files.WritePointer(ctx.packerUserNumber, pointer);
}

void ResetPackerPointer(RunContext& ctx, bbs::Board& files) {
  LogLine(ctx, "  Message Pointer Error!  Resetting to highest message.");
  WritePackerPointer(ctx, files, static_cast<uint16_t>(MessageCount(ctx, files)));
}

namespace {

// The area tag of the board whose files are `stem`; empty for a board that
// is no echo area.
std::string_view AreaTagOfStem(const SetupConfig& cfg, std::string_view stem) {
  for (const BoardEntry& b : cfg.boardList)
    if (std::string_view(b.areaFileName).substr(0, formats::state_record::kStemCapacity) == stem)
      if (const AreaEntry* area = config::AreaOfBoard(cfg, b.number)) return area->tag;
  return {};
}

// What the mark changes: only what the pack run owns, the read count,
// Received, and the names as they went out.
void Mark(formats::HeaderRecord& rec, const formats::MessageHeader& header) {
  formats::SetReadCount(rec, static_cast<uint16_t>(formats::RecordReadCount(rec) + 1));
  formats::SetReceived(rec, 1);
  formats::SetFrom(rec, header.from);
  formats::SetTo(rec, header.to);
}

}  // namespace

void MarkMessageSent(bbs::Board& files, const formats::MessageHeader& header, uint32_t index) {
  // The header as it is now: the BBS may have changed it since it was read
  // (deleted the message, counted a reading).
  files.UpdateHeaderRecord(index, [&](formats::HeaderRecord& rec) { Mark(rec, header); });
}

void MarkMessageSent(RunContext& ctx, bbs::Board& files, const formats::MessageHeader& header,
                     uint32_t index, formats::HeaderRecord& record) {
  if (ctx.cfg.fileLocking) {
    MarkMessageSent(files, header, index);
    return;
  }
  Mark(record, header);
  files.WriteHeaderRecord(index, record);
}

bool MarkAndPass(RunContext& ctx, const std::vector<BoardMarks>& marks, bool afterCrash) {
  bool all = true;
  for (const BoardMarks& board : marks) {
    bbs::Board files;
    if (!files.Open(ctx, board.stem)) {
      all = false;
      continue;
    }
    formats::MessageHeader header;
    const std::string_view tag = AreaTagOfStem(ctx.cfg, board.stem);
    std::vector<std::pair<uint32_t, formats::MessageIdBytes>> ids;
    // The headers as the file holds them now (with L the BBS may have
    // changed them), read and written once under their lock, a run of
    // messages that follow one another at a time.
    constexpr uint32_t kMarkedAtOnce = 256;
    for (std::size_t at = 0; at < board.sent.size();) {
      std::size_t end = at + 1;
      while (end < board.sent.size() && end - at < kMarkedAtOnce &&
             board.sent[end].index == board.sent[end - 1].index + 1)
        ++end;
      ids.clear();
      files.UpdateHeaderRecords(board.sent[at].index, static_cast<uint32_t>(end - at),
                                [&](uint32_t index, formats::HeaderRecord& rec) {
        const SentMessage& m = board.sent[at + (index - board.sent[at].index)];
        formats::DecodeHeader(rec, header);
        ids.emplace_back(m.index, formats::EncodeMessageId(SentIds(ctx.cfg, tag, header, m.serial)));
        // After a crash the mark may be there already.
        if (afterCrash && header.received &&
            (!m.receivedBefore || header.readCount > m.readCountBefore))
          return;
        // The names as they went out, made again from the header.
        OutgoingNames(ctx.cfg, header);
        Mark(rec, header);
      });
      // What the messages went out as, beside their headers.
      files.WriteIdsRun(ids);
      at = end;
    }
    if (board.pointer) {
      uint16_t pointer = 0;
      const int err = TryReadPackerPointer(ctx, files, pointer);
      if (err != 0 || pointer < *board.pointer || (!afterCrash && pointer != *board.pointer))
        WritePackerPointer(ctx, files, *board.pointer);
    }
    files.Sync();
    files.Close();
  }
  return all;
}

bool CommitPack(RunContext& ctx, PackState& pack, bbs::StateFile& state) {
  if (pack.marks.empty()) {
    // Packets written for messages that none of them took (a copy that
    // failed) hold nothing more: the group only closes.
    if (state.InGroup()) {
      state.Commit();
      state.DropLastGroup();
    }
    return true;
  }
  state.EnsureGroup();
  // The records go out a few hundred at a time.
  std::vector<formats::StateRecord> records;
  constexpr std::size_t kBatch = 512;
  auto add = [&](formats::StateRecord&& r) {
    records.push_back(std::move(r));
    if (records.size() == kBatch) {
      state.AppendAll(records);
      records.clear();
    }
  };
  for (const BoardMarks& board : pack.marks) {
    formats::StateRecord r;
    r.stem = board.stem;
    for (const SentMessage& m : board.sent) {
      r.kind = formats::StateRecordKind::kSent;
      r.index = m.index;
      r.receivedBefore = m.receivedBefore;
      r.readCountBefore = m.readCountBefore;
      r.serial = m.serial;
      add(formats::StateRecord(r));
    }
    if (board.pointer) {
      r.kind = formats::StateRecordKind::kPointerTo;
      r.pointer = *board.pointer;
      add(std::move(r));
    }
  }
  formats::StateRecord marking;
  marking.kind = formats::StateRecordKind::kMarking;
  add(std::move(marking));
  state.AppendAll(records);
  // Every packet holds its copies on the disk (closed synced): from here on
  // a run after a crash marks the messages instead of taking them back.
  state.Sync();
  const bool marked = MarkAndPass(ctx, pack.marks, false);
  state.Commit();
  state.DropLastGroup();
  pack.marks.clear();
  return marked;
}

bool FinishInterruptedPack(RunContext& ctx, bbs::StateFile& state) {
  const std::vector<formats::StateRecord>& group = state.openGroup();
  if (group.empty() || group.front().job != formats::GroupJob::kPack) return true;
  bool done = true;
  const bool marking = std::any_of(group.begin(), group.end(), [](const formats::StateRecord& r) {
    return r.kind == formats::StateRecordKind::kMarking;
  });
  if (marking) {
    LogLine(ctx, "  The last pack run ended while it marked the messages it sent; they are marked");
    std::vector<BoardMarks> marks;
    for (const formats::StateRecord& r : group) {
      if (r.kind != formats::StateRecordKind::kSent && r.kind != formats::StateRecordKind::kPointerTo)
        continue;
      if (marks.empty() || marks.back().stem != r.stem) marks.push_back({r.stem, {}, {}});
      if (r.kind == formats::StateRecordKind::kSent)
        marks.back().sent.push_back({r.index, r.receivedBefore, r.readCountBefore, r.serial});
      else
        marks.back().pointer = r.pointer;
    }
    done = MarkAndPass(ctx, marks, true);
    state.Commit();
  } else {
    LogLine(ctx, "  The last pack run ended before it was done: its packets are cut back, and "
                 "its messages are sent again");
    const std::string dir = platform::AddBackslash(ctx.cfg.outboundDir);
    for (const formats::StateRecord& r : group) {
      if (r.kind == formats::StateRecordKind::kSerialsFrom) {
        // The serials the run gave went out with nothing: they may be given again.
        state.SetSerialFloor(r.serial);
        continue;
      }
      if (r.kind == formats::StateRecordKind::kBoardStart) {
        bbs::Board files;
        if (!files.Open(ctx, r.stem)) {
          done = false;
          continue;
        }
        WritePackerPointer(ctx, files, r.pointer);
        files.Sync();
        files.Close();
        continue;
      }
      if (r.kind != formats::StateRecordKind::kPacketStart) continue;
      const std::string path = dir + PacketFileName(r.net, r.node);
      if (r.created) {
        const int err = platform::RemoveFile(ctx.disk, path);
        if (err != 0 && err != platform::kFileNotFound) CheckIo(err, "removing " + path);
        continue;
      }
      platform::File f;
      if (platform::OpenReadWrite(ctx.disk, path, f) != 0) continue;  // sent and gone
      uint64_t size = 0;
      CheckFileIo(platform::FileSize(f, size), f, "asking the size of");
      if (size >= r.size && r.size >= kMinPacketSize) {
        CheckFileIo(platform::Truncate(f, r.size), f, "cutting back");
        CheckFileIo(platform::WriteAt(f, r.size - formats::kEndOfPacket.size(),
                                      formats::kEndOfPacket.data(), formats::kEndOfPacket.size()),
                    f, "writing");
        CheckFileIo(platform::Sync(f), f, "syncing");
      }
      CheckIo(platform::Close(f), "closing " + path);
    }
    state.RollBack();
  }
  state.DropLastGroup();
  return done;
}

bool FinishInterruptedRun(RunContext& ctx, bbs::StateFile& state) {
  const bool done = FinishInterruptedPack(ctx, state);
  if (const std::optional<formats::PackSlot>& slot = state.pack()) {
    LogLine(ctx, "  Finishing the message the last run was writing into its packets");
    const std::string dir = platform::AddBackslash(ctx.cfg.outboundDir);
    bool whole = true;
    for (const formats::PacketCopy& c : slot->copies)
      if (!CopyIsWhole(ctx, dir + PacketFileName(c.net, c.node), c.resumeAt, slot->length,
                       slot->hash))
        whole = false;
    if (!whole) {
      // Not in every packet: it is taken out of all of them and sent again.
      for (const formats::PacketCopy& c : slot->copies)
        UndoCopy(ctx, dir + PacketFileName(c.net, c.node), c.created, c.resumeAt);
    } else {
      // In every packet: it is marked and passed, unless that was done.
      bbs::Board files;
      if (files.Open(ctx, slot->stem)) {
        bbs::HeaderRead h = files.TryReadHeader(slot->index);
        const bool marked = h.result == 0 && h.header.received &&
                            (!slot->receivedBefore || h.header.readCount > slot->readCountBefore);
        if (h.result == 0 && !marked) {
          OutgoingNames(ctx.cfg, h.header);
          MarkMessageSent(files, h.header, slot->index);
        }
        uint16_t pointer = 0;
        if (!slot->selective && TryReadPackerPointer(ctx, files, pointer) == 0 &&
            pointer <= slot->index)
          WritePackerPointer(ctx, files, static_cast<uint16_t>(slot->index + 1));
      }
    }
    state.ClearPack();
  }
  BusyFlags(ctx, &state).RemoveStale();
  return done;
}

PackOutcome PackMessageBases(RunContext& ctx, bbs::StateFile* state) {
  const SetupConfig& cfg = ctx.cfg;
  LogLine(ctx, "  Packing Message Bases  ");
  PackState pack(ctx, state);
  if (state) state->PlanGroup(formats::GroupJob::kPack);
  try {
    for (std::size_t boardIndex : cfg.packList) {
      const BoardEntry& board = cfg.boardList[boardIndex];
      if (cfg.packBoardNumber != 0 && board.number != cfg.packBoardNumber) continue;
      PackBoard(ctx, pack, board);
      if (cfg.packBoardNumber != 0) break;  // one board at most
    }
  } catch (const RunStopped&) {
    // The messages whose copies are whole in their packets are marked
    // before the stop ends the run (a failed write took back its own
    // message's copies); when that fails too, the next run takes them
    // back and sends them again.
    if (state) {
      try {
        KeepUnwritten(pack.packets, pack.copies);
        ClosePackets(pack.packets);
        (void)CommitPack(ctx, pack, *state);
      } catch (const RunStopped&) {
      }
    }
    throw;
  }
  if (state) state->ClearPack();
  // Every message is in its packets (each close's report was taken after
  // it); a close that fails now still ends the run with its error. The
  // packets are closed synced before the messages are marked.
  ClosePackets(pack.packets);
  if (state && !CommitPack(ctx, pack, *state)) pack.outcome.failed = true;
  if (!pack.busy.Release()) pack.outcome.failed = true;
  LogLine(ctx, "Packing Finished.");
  LogLine(ctx, "");
  return pack.outcome;
}

}  // namespace tarnwick::pack
