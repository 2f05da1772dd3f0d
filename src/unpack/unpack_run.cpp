#include "unpack/unpack_run.h"

#include <array>
#include <set>
#include <string>

#include "bbsfiles/run_state.h"
#include "formats/message_records.h"
#include "formats/state_records.h"
#include "platform/text.h"
#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "threading/threading.h"
#include "unpack/import.h"
#include "unpack/packet_reader.h"

namespace tarnwick::unpack {
namespace {

using platform::NumberText;

// Closes the packet being read however the run leaves the loop over the
// packets, a stop included.
struct OpenPacketGuard {
  PacketReader& reader;
  ~OpenPacketGuard() { platform::Close(reader.file); }
};

void LogPacketHeader(RunContext& ctx, const formats::PacketHeaderBytes& bytes) {
  const formats::PacketHeader h = formats::DecodePacketHeader(bytes);
  LogLine(ctx, "  --Orig: " + NumberText(h.origNet) + "/" + NumberText(h.origNode) +
                   "; Dest: " + NumberText(h.destNet) + "/" + NumberText(h.destNode) +
                   "; Product: " + NumberText(h.prodCode));
}

// Where the reading of a packet begins, and what of it is to be stored.
struct PacketPlan {
  uint32_t ordinal = 0;  // the first message read
  uint64_t offset = formats::kPacketHeaderSize;
  const formats::UnpackSlot* resume = nullptr;  // the first message is finished so
  // Only the messages an earlier run could not store are stored (the
  // packet was read whole before).
  const std::set<uint32_t>* onlyThese = nullptr;
};

// Reads one open packet from the plan's message on and stores its messages.
// False when a read failed (the rest of the packet is not read).
bool UnpackPacket(RunContext& ctx, PacketReader& reader, formats::PackedMessage& message,
                  bbs::StateFile* state, const formats::PacketIdentity& id,
                  const std::set<uint32_t>& pending, const PacketPlan& plan,
                  const std::string& path) {
  CheckIo(platform::Seek(reader.file, plan.offset));
  formats::PacketInput in = StartPacket(reader);
  MessageOrigin origin{state, id, plan.ordinal, plan.offset,
                       {ctx.cfg.stripSeenBy, ctx.cfg.maxMessageLines}};
  const formats::UnpackSlot* resume = plan.resume;
  while (formats::PeekPacketByte(in) == formats::kMessageStart && reader.readError == 0) {
    origin.offset = plan.offset + formats::InputOffset(in);
    formats::MessageHeader header = formats::NewMessageHeader();
    ReadPackedMessage(ctx, in, header, message);
    if (reader.readError != 0) break;  // the message is not there whole
    const bool wanted = !plan.onlyThese || plan.onlyThese->count(origin.ordinal) != 0;
    if (wanted) {
      const StoreResult result = ImportMessage(ctx, header, message, origin, resume);
      const bool wasPending = pending.count(origin.ordinal) != 0;
      if (result == StoreResult::kNotStored) {
        ctx.unpackFailed = true;
        if (state && !wasPending)
          state->Append({formats::StateRecordKind::kPending, id, origin.ordinal, 0});
      } else if (state && wasPending) {
        state->Append({formats::StateRecordKind::kStoredAfter, id, origin.ordinal, 0});
      }
    }
    resume = nullptr;
    ++origin.ordinal;
  }
  if (reader.readError != 0) {
    LogLine(ctx, "  Error " + platform::RightAligned(reader.readError, 3) + " reading PF " + path +
                     "; the rest of the packet file NOT read!");
    ctx.unpackFailed = true;
    // The next run reads on from the message that could not be read.
    if (state)
      state->Append({formats::StateRecordKind::kProgress, id, origin.ordinal, origin.offset});
    return false;
  }
  LogLine(ctx, "  *** End of Messages ***");
  return true;
}

}  // namespace

void UnpackMailPackets(RunContext& ctx, bbs::StateFile* state) {
  ctx.touchedBoards.clear();
  SetupConfig& cfg = ctx.cfg;
  cfg.inboundDir = platform::AppendSeparator(cfg.inboundDir);

  PacketReader reader;
  OpenPacketGuard guard{reader};
  reader.buffer.assign(ReadBufferSizeFor(ctx.services.FreeMemory()), 0);
  LogLine(ctx, "  Buffer size = " + NumberText(static_cast<int64_t>(reader.buffer.size())) +
                   " bytes.");
  LogLine(ctx, "  Unpacking Mail Packets");

  formats::PackedMessage message;
  message.text.reserve(formats::kMaxStoredText);
  std::array<uint8_t, formats::kPacketHashBytes> start{};
  std::set<std::string> present;
  for (const std::string& name : platform::FindEntries(ctx.disk, cfg.inboundDir, "*.pkt")) {
    present.insert(name);
    const std::string path = cfg.inboundDir + name;
    LogLine(ctx, "  Proceeding to " + path);
    if (platform::OpenReadWrite(ctx.disk, path, reader.file) != 0) {
      LogLine(ctx, "  Error opening PF " + path + " as input; packet file NOT read!");
      ctx.unpackFailed = true;
      continue;
    }
    // The packet's first bytes: its header, and what tells it from any
    // other packet of the name.
    std::size_t got = 0;
    const uint64_t size = reader.file.sizeAtOpen;
    if (int err = platform::ReadSomeAt(reader.file, 0, start.data(),
                                       std::min<uint64_t>(size, start.size()), got)) {
      LogLine(ctx, "  Error " + platform::RightAligned(err, 3) + " reading PF " + path +
                       "; packet file NOT read!");
      ctx.unpackFailed = true;
      platform::Close(reader.file);
      continue;
    }
    if (got < formats::kPacketHeaderSize) {
      // Perhaps a packet that the mailer is still writing: it is read when
      // it is whole.
      LogLine(ctx, "  Packet " + path + " is shorter than its 58-byte header; packet file NOT read!");
      ctx.unpackFailed = true;
      platform::Close(reader.file);
      continue;
    }
    const formats::PacketIdentity id{name, size, formats::Fnv64(start.data(), got)};

    PacketPlan plan;
    static const std::set<uint32_t> kNone;
    const bbs::InboundPacket* known = state ? state->Find(id) : nullptr;
    const std::set<uint32_t>& pending = known ? known->pending : kNone;
    if (known && known->read) {
      if (pending.empty()) {
        LogLine(ctx, "  " + path + " was unpacked by an earlier run; packet file NOT read again.");
        platform::Close(reader.file);
        continue;
      }
      plan.onlyThese = &pending;
    } else if (known && known->nextOffset != 0) {
      plan.ordinal = known->nextOrdinal;
      plan.offset = known->nextOffset;
    }
    if (state && state->unpack() && state->unpack()->packet == id &&
        state->unpack()->ordinal >= plan.ordinal && !plan.onlyThese) {
      plan.ordinal = state->unpack()->ordinal;
      plan.offset = state->unpack()->offset;
      plan.resume = &*state->unpack();
    }
    if (cfg.logToFile || cfg.logToScreen) {
      formats::PacketHeaderBytes header;
      std::copy_n(start.begin(), header.size(), header.begin());
      LogPacketHeader(ctx, header);
    }
    if (plan.onlyThese)
      LogLine(ctx, "  Storing the messages of this packet that an earlier run could not store");
    else if (plan.ordinal != 0)
      LogLine(ctx, "  Going on from message " + NumberText(plan.ordinal + 1) +
                       ", where an earlier run stopped");

    const bool whole = UnpackPacket(ctx, reader, message, state, id, pending, plan, path);
    if (whole && state && !(known && known->read))
      state->Append({formats::StateRecordKind::kPacketRead, id, 0, 0});
    platform::Close(reader.file);
  }

  if (state) {
    // Nothing is being stored any more; the packets that are gone are
    // forgotten.
    state->ClearUnpack();
    state->KeepOnly(present);
  }
  reader.buffer = {};
  message = {};
  if (cfg.buildThreads) threading::BuildMessageThreads(ctx);
  LogLine(ctx, "Unpacking Finished.");
  LogLine(ctx, "");
}

}  // namespace tarnwick::unpack
