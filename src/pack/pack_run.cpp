#include "pack/pack_run.h"

#include <algorithm>

#include "bbsfiles/board.h"
#include "run/log.h"
#include "run/run_context.h"
#include "pack/export.h"
#include "pack/packet_writer.h"
#include "platform/text.h"

namespace tarnwick::pack {
namespace {

using platform::NumberText;

// The pointer is a 16-bit count: messages from index 65,535 on could never
// be passed by it, so they are out of the packer's reach.
constexpr uint32_t kPointerLimit = 65535;

uint32_t MessageCount(bbs::Board& files) { return std::min(files.HeaderCount(), kPointerLimit); }

// Writes the message into the packet of undeliverable mail, for the sysop.
bool DeliverToSysop(RunContext& ctx, formats::PackedMessageBuffer& buf) {
  LogLine(ctx, "  ERROR -- This message is undeliverable!");
  SetDestination(buf, NetAddress{0, 0});
  return WritePackedMessage(ctx, buf);
}

// Writes one copy of the message to each destination by the first rule that
// applies: the TO line, the board's links, the system of the answered
// message, or the undeliverable packet. A TO line that the program cannot
// route (a point, another zone) sends it to the undeliverable packet at
// once: neither the links nor the answered system are the one it names.
// False when a copy could not be written (copies written before it stay).
bool DeliverMessage(RunContext& ctx, bbs::Board& files, formats::PackedMessageBuffer& buf,
                    const BoardEntry& board, const formats::MessageHeader& header,
                    const BuiltMessage& built) {
  if (built.undeliverable) return DeliverToSysop(ctx, buf);
  if (Destination(buf).net != 0) return WritePackedMessage(ctx, buf);
  if (!board.links.empty()) {
    for (const NodeLink& link : board.links) {
      SetDestination(buf, link);
      if (!WritePackedMessage(ctx, buf)) return false;
    }
    return true;
  }
  if (ReplyAddress(files, buf, header)) return WritePackedMessage(ctx, buf);
  return DeliverToSysop(ctx, buf);
}

// Exports the message at `index`. False when it could not be written to
// every destination: it then stays unmarked.
bool PackMessage(RunContext& ctx, bbs::Board& files, const BoardEntry& board, uint32_t index,
                 bool& readFailed) {
  bbs::HeaderRead read = files.ReadHeader(index);
  readFailed = read.result != 0;
  formats::MessageHeader& header = read.header;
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
  if (built.nosend) {
    LogLine(ctx, "  Nosend detected; message not sent!");
    return true;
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
  if (!DeliverMessage(ctx, files, buf, board, header, built)) return false;
  MarkMessageSent(files, header, index);
  return true;
}

void PackBoard(RunContext& ctx, const BoardEntry& board) {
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
      if (!PackMessage(ctx, files, board, index, readFailed)) {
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

void MarkMessageSent(bbs::Board& files, formats::MessageHeader& header, uint32_t index) {
  ++header.readCount;
  header.received = 1;
  files.WriteHeader(index, header);
}

void PackMessageBases(RunContext& ctx) {
  const SetupConfig& cfg = ctx.cfg;
  LogLine(ctx, "  Packing Message Bases  ");
  for (std::size_t boardIndex : cfg.packList) {
    const BoardEntry& board = cfg.boardList[boardIndex];
    if (cfg.packBoardNumber != 0 && board.number != cfg.packBoardNumber) continue;
    PackBoard(ctx, board);
    if (cfg.packBoardNumber != 0) break;  // one board at most
  }
  LogLine(ctx, "Packing Finished.");
  LogLine(ctx, "");
}

}  // namespace tarnwick::pack
