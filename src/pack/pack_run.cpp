#include "pack/pack_run.h"

#include <algorithm>
#include <vector>

#include "bbsfiles/board.h"
#include "bbsfiles/run_state.h"
#include "formats/state_records.h"
#include "pack/export.h"
#include "pack/packet_writer.h"
#include "platform/text.h"
#include "run/log.h"
#include "run/run_context.h"

namespace tarnwick::pack {
namespace {

using platform::NumberText;

// The pointer is a 16-bit count: messages from index 65,535 on could never
// be passed by it, so they are out of the packer's reach.
constexpr uint32_t kPointerLimit = 65535;

uint32_t MessageCount(bbs::Board& files) { return std::min(files.HeaderCount(), kPointerLimit); }

// The systems the message goes to, by the first rule that applies: the TO
// line, the board's links, the system of the answered message, or the
// undeliverable packet. A TO line that the program cannot route (a point,
// another zone) sends it to the undeliverable packet at once: neither the
// links nor the answered system are the one it names.
std::vector<NetAddress> Destinations(RunContext& ctx, bbs::Board& files,
                                     formats::PackedMessageBuffer& buf, const BoardEntry& board,
                                     const formats::MessageHeader& header, bool undeliverable) {
  if (!undeliverable) {
    if (Destination(buf).net != 0) return {Destination(buf)};
    if (!board.links.empty()) return board.links;
    if (ReplyAddress(files, buf, header)) return {Destination(buf)};
  }
  LogLine(ctx, "  ERROR -- This message is undeliverable!");
  return {NetAddress{0, 0}};
}

// How the export of one message ended.
enum class Packed {
  kDone,     // sent, or not to be sent (deleted, NOSEND, damaged): passed
  kUnsent,   // not written to all its packets: it waits for the next run
};

// Exports the message at `index`: every copy is made ready first, then the
// state records them, then they are written, all or none.
Packed PackMessage(RunContext& ctx, PackState& pack, bbs::Board& files, const BoardEntry& board,
                   uint32_t index, bool& readFailed) {
  bbs::HeaderRead read = files.ReadHeader(index);
  readFailed = read.result != 0;
  formats::MessageHeader& header = read.header;
  const uint8_t receivedBefore = header.received;
  const uint16_t readCountBefore = header.readCount;
  BuiltMessage built;
  formats::PackedMessageBuffer buf;
  if (header.deleted) {
    LogLine(ctx, "  Deleted Message; NOT Sent");
    built.nosend = true;
  } else {
    LogLine(ctx, "  Packing Message " + NumberText(index + 1));
    buf = NewPackedMessage();
    built = BuildPackedMessage(ctx, files, buf, header, board.number);
  }
  if (built.damaged) {
    // A damaged message cannot be sent whole; the rest of the board can.
    LogLine(ctx, "  Message " + NumberText(index + 1) + " of " + board.areaFileName +
                     " names lines its line file does not hold; NOT sent!");
    ctx.damagedMessage = true;
    return Packed::kDone;
  }
  if (built.nosend) {
    LogLine(ctx, "  Nosend detected; message not sent!");
    return Packed::kDone;
  }
  // Netmail addressed by a TO line gets no SEEN-BY lines.
  if (Destination(buf).net == 0 && !built.undeliverable) {
    AddressSet seenBy;
    for (const NodeLink& link : board.links) InsertAddress(seenBy, link.net, link.node);
    InsertAddress(seenBy, ctx.cfg.originNet, ctx.cfg.originNode);
    AppendSeenBy(buf, seenBy);
    ClearAddresses(seenBy);
  }
  AppendPath(ctx.cfg, buf);
  formats::FinishPackedMessage(buf);

  const std::vector<NetAddress> destinations = Destinations(ctx, files, buf, board, header, built.undeliverable);
  std::vector<PacketCopy> copies(destinations.size());
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    if (!PlanCopy(ctx, pack.busy, pack.packets, destinations[i].net, destinations[i].node,
                  copies[i])) {
      LogCannotWrite(ctx, destinations[i].net, destinations[i].node);
      KeepUnwritten(pack.packets, copies);
      return Packed::kUnsent;
    }
  }
  if (pack.state) {
    if (copies.size() > formats::kMaxPacketCopies) {
      LogLine(ctx, "  Message " + NumberText(index + 1) + " goes to more than " +
                       NumberText(static_cast<int64_t>(formats::kMaxPacketCopies)) +
                       " systems; NOT sent!");
      KeepUnwritten(pack.packets, copies);
      return Packed::kUnsent;
    }
    formats::PackSlot slot;
    slot.active = true;
    slot.stem = files.stem();
    slot.index = index;
    slot.selective = ctx.cfg.packBoardNumber != 0;
    slot.receivedBefore = receivedBefore;
    slot.readCountBefore = readCountBefore;
    slot.length = static_cast<uint32_t>(buf.data.size());
    slot.hash = formats::PackedCopyHash(buf);
    for (const PacketCopy& c : copies) slot.copies.push_back({c.net, c.node, c.resumeAt, c.created});
    pack.state->SetPack(std::move(slot));
  }
  if (!WriteCopies(ctx, pack.packets, copies, buf)) return Packed::kUnsent;
  MarkMessageSent(files, header, index);
  return Packed::kDone;
}

void PackBoard(RunContext& ctx, PackState& pack, const BoardEntry& board) {
  const SetupConfig& cfg = ctx.cfg;
  const bool selective = cfg.packBoardNumber != 0;
  LogLine(ctx, "  Proceeding to message file " + board.areaFileName);
  bbs::Board files;
  if (!files.Open(ctx, board.areaFileName)) return;
  uint32_t index = 0;
  if (selective) {
    index = static_cast<uint32_t>(std::max<int>(cfg.packFirstIndex, 0));
  } else {
    uint16_t pointer = 0;
    if (ReadPackerPointer(ctx, files, pointer) != 0) {
      LogLine(ctx, "  Error seeking user " + NumberText(ctx.packerUserNumber) + "!");
      return;
    }
    index = pointer;
  }
  uint32_t count = MessageCount(files);
  if (index > count && !selective) ResetPackerPointer(ctx, files);
  if (index < count) {
    const uint32_t last = static_cast<uint32_t>(std::max<int>(cfg.packLastIndex, 0));
    for (;;) {
      bool readFailed = false;
      if (PackMessage(ctx, pack, files, board, index, readFailed) == Packed::kUnsent) {
        // Not written everywhere: the message stays where the next run
        // finds it, and this board is left.
        ctx.packFailed = true;
        break;
      }
      ++index;
      if (!selective) WritePackerPointer(ctx, files, static_cast<uint16_t>(index));
      if (index >= MessageCount(files) || (selective && index >= last) || readFailed) break;
    }
  }
}

}  // namespace

int ReadPackerPointer(RunContext& ctx, bbs::Board& files, uint16_t& pointer) {
  return files.ReadPointer(ctx.packerUserNumber, pointer);
}

void WritePackerPointer(RunContext& ctx, bbs::Board& files, uint16_t pointer) {
  files.WritePointer(ctx.packerUserNumber, pointer);
}

void ResetPackerPointer(RunContext& ctx, bbs::Board& files) {
  LogLine(ctx, "  Message Pointer Error!  Resetting to highest message.");
  WritePackerPointer(ctx, files, static_cast<uint16_t>(MessageCount(files)));
}

void MarkMessageSent(bbs::Board& files, const formats::MessageHeader& header, uint32_t index) {
  // The header as it is now: the BBS may have changed it since it was read
  // (deleted the message, counted a reading). Only what the pack run owns
  // changes: the read count, Received, and the names as they went out.
  files.UpdateHeaderRecord(index, [&](formats::HeaderRecord& rec) {
    formats::SetReadCount(rec, static_cast<uint16_t>(formats::RecordReadCount(rec) + 1));
    formats::SetReceived(rec, 1);
    formats::SetFrom(rec, header.from);
    formats::SetTo(rec, header.to);
  });
}

void FinishInterruptedRun(RunContext& ctx, bbs::StateFile& state) {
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
        bbs::HeaderRead h = files.ReadHeader(slot->index);
        const bool marked = h.result == 0 && h.header.received &&
                            (!slot->receivedBefore || h.header.readCount > slot->readCountBefore);
        if (h.result == 0 && !marked) {
          OutgoingNames(ctx.cfg, h.header);
          MarkMessageSent(files, h.header, slot->index);
        }
        uint16_t pointer = 0;
        if (!slot->selective && ReadPackerPointer(ctx, files, pointer) == 0 &&
            pointer <= slot->index)
          WritePackerPointer(ctx, files, static_cast<uint16_t>(slot->index + 1));
      }
    }
    state.ClearPack();
  }
  BusyFlags(ctx, &state).RemoveStale();
}

void PackMessageBases(RunContext& ctx, bbs::StateFile* state) {
  const SetupConfig& cfg = ctx.cfg;
  LogLine(ctx, "  Packing Message Bases  ");
  PackState pack(ctx, state);
  for (std::size_t boardIndex : cfg.packList) {
    const BoardEntry& board = cfg.boardList[boardIndex];
    if (cfg.packBoardNumber != 0 && board.number != cfg.packBoardNumber) continue;
    PackBoard(ctx, pack, board);
    if (cfg.packBoardNumber != 0) break;  // one board at most
  }
  if (state) state->ClearPack();
  // Every message is in its packets (each close's report was taken after
  // it); a close that fails now still ends the run with its error.
  ClosePackets(pack.packets);
  pack.busy.Release();
  LogLine(ctx, "Packing Finished.");
  LogLine(ctx, "");
}

}  // namespace tarnwick::pack
